#include "store/open_store.h"

#include <fcntl.h>
#include <unistd.h>

#include "store/pg_connection.h"
#include "store/schema.h"
#include "store/sql_store.h"
#include "store/sqlite_connection.h"
#include "store/store_location.h"

namespace liverec {
namespace {

// The steps that read come first: a file that is damaged, no store or newer
// than this program is refused before anything could write to it.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, std::string* error) {
  std::unique_ptr<SqliteConnection> connection = SqliteConnection::Open(path, error);
  if (!connection) return nullptr;
  const auto checked = connection->Run("PRAGMA quick_check");
  if (!checked.ok()) {
    *error = checked.error;
    return nullptr;
  }
  if (checked.value->empty() || checked.value->front().empty() || SqlText(checked.value->front()[0]) != "ok") {
    *error = "it is damaged (" +
             (checked.value->empty() || checked.value->front().empty() ? std::string("no check result")
                                                                       : SqlText(checked.value->front()[0])) +
             ")";
    return nullptr;
  }
  const StoreResult<int> version = ReadSchemaVersion(*connection, kSqliteDialect);
  if (!version.ok()) {
    *error = version.error;
    return nullptr;
  }
  // Readers and one writer at once, across processes; a write is durable once
  // the WAL is synced, which NORMAL keeps safe against a crash of the program.
  for (const char* setting : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"}) {
    if (const auto set = connection->RunWhenFree(setting); !set.ok()) {
      *error = set.error;
      return nullptr;
    }
  }
  const StoreResult<bool> migrated = MigrateSchema(*connection, kSqliteDialect);
  if (!migrated.ok()) {
    *error = migrated.error;
    return nullptr;
  }
  return std::make_unique<SqlStore>(std::move(connection), kSqliteDialect);
}

// The schema is read and migrated in one transaction under the dialect's
// migration lock: a newer schema or another program's tables are refused before
// anything is written, and programs that start together migrate once.
std::unique_ptr<Store> OpenPostgresStore(const std::string& url, std::string* error) {
  std::unique_ptr<PgConnection> connection = PgConnection::Open(url, PgTimeouts{}, error);
  if (!connection) return nullptr;
  const StoreResult<bool> migrated = MigrateSchema(*connection, kPostgresDialect);
  if (!migrated.ok()) {
    *error = migrated.error;
    return nullptr;
  }
  return std::make_unique<SqlStore>(std::move(connection), kPostgresDialect);
}

}  // namespace

std::unique_ptr<Store> OpenStore(const std::string& url, std::string* error) {
  const StoreLocation location = LocateStore(url);
  if (!location.error.empty()) {
    *error = location.error;
    return nullptr;
  }
  if (!location.postgresUrl.empty()) {
    std::string reason;
    std::unique_ptr<Store> store = OpenPostgresStore(location.postgresUrl, &reason);
    if (!store) *error = "the store " + UrlWithoutPassword(location.postgresUrl) + " cannot be used: " + reason;
    return store;
  }
  if (!CreateStoreFolder(location.path)) {
    *error = "the store " + location.path + " cannot be opened: its folder cannot be created";
    return nullptr;
  }
  // A new store is made readable by its user alone; SQLite gives its WAL and
  // shared-memory files the database's mode.
  if (const int made = ::open(location.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      made >= 0) {
    ::close(made);
  }
  std::string reason;
  std::unique_ptr<Store> store = OpenSqliteStore(location.path, &reason);
  if (!store) *error = "the store " + location.path + " cannot be used: " + reason;
  return store;
}

}  // namespace liverec
