#include "store/schema.h"

#include <algorithm>
#include <array>
#include <span>

namespace liverec {
namespace {

// "{id}" in a statement stands for the dialect's id column.
struct Migration {
  std::string_view purpose;
  std::span<const std::string_view> statements;
};

// A recording names its room by id without a foreign key: it stays in the
// history, with that id, after its room is removed. Options left at their empty
// value ('' or 0, remux NULL) take the recording program's settings. Times are
// Unix milliseconds (UTC).
constexpr std::array<std::string_view, 2> kRoomsAndRecordings = {
    "CREATE TABLE rooms ("
    " id {id},"
    " link TEXT NOT NULL UNIQUE,"
    " name_template TEXT NOT NULL DEFAULT '',"
    " output_directory TEXT NOT NULL DEFAULT '',"
    " split_seconds DOUBLE PRECISION NOT NULL DEFAULT 0,"
    " split_megabytes DOUBLE PRECISION NOT NULL DEFAULT 0,"
    " remux_mp4 INTEGER,"
    " stall_timeout_seconds DOUBLE PRECISION NOT NULL DEFAULT 0,"
    " monitored INTEGER NOT NULL DEFAULT 1,"
    " added_ms BIGINT NOT NULL,"
    " title TEXT NOT NULL DEFAULT '',"
    " room_id TEXT NOT NULL DEFAULT '',"
    " last_live_ms BIGINT,"
    " state TEXT NOT NULL DEFAULT 'waiting')",
    "CREATE TABLE recordings ("
    " id {id},"
    " room BIGINT NOT NULL,"
    " file TEXT NOT NULL,"
    " started_ms BIGINT NOT NULL,"
    " ended_ms BIGINT,"
    " bytes BIGINT NOT NULL DEFAULT 0,"
    " seconds DOUBLE PRECISION NOT NULL DEFAULT 0,"
    " reason TEXT NOT NULL DEFAULT '',"
    " mp4 TEXT NOT NULL DEFAULT '')",
};

// A room's history, newest first, without reading every recording.
constexpr std::array<std::string_view, 2> kHistoryIndexes = {
    "CREATE INDEX recordings_by_room ON recordings (room, started_ms)",
    "CREATE INDEX recordings_by_start ON recordings (started_ms)",
};

// The nodes of a cluster: several `serve` sharing one store. A room is watched
// by the node whose lease on it (`node`, `lease_until_ms`, the database
// server's clock) has not run out; `stop_requests` counts the stops asked of its
// current live through any node, which the holder acts on. A recording keeps
// the node that wrote it.
constexpr std::array<std::string_view, 5> kNodes = {
    "CREATE TABLE nodes ("
    " name TEXT PRIMARY KEY,"
    " instance TEXT NOT NULL,"
    " capacity INTEGER NOT NULL,"
    " heartbeat_ms BIGINT NOT NULL,"
    " joined_ms BIGINT NOT NULL,"
    " left_ms BIGINT)",
    "ALTER TABLE rooms ADD COLUMN node TEXT",
    "ALTER TABLE rooms ADD COLUMN lease_until_ms BIGINT",
    "ALTER TABLE rooms ADD COLUMN stop_requests BIGINT NOT NULL DEFAULT 0",
    "ALTER TABLE recordings ADD COLUMN node TEXT",
};

// Migration k brings a database from version k - 1 to k. A migration, once
// released, is never edited: databases out there were made by it.
constexpr std::array<Migration, 3> kMigrations = {
    Migration{"rooms and recordings", kRoomsAndRecordings},
    Migration{"indexes for the history", kHistoryIndexes},
    Migration{"nodes and their leases on rooms", kNodes},
};

std::string WithDialect(std::string_view statement, const SqlDialect& dialect) {
  std::string text(statement);
  for (std::size_t at = text.find("{id}"); at != std::string::npos; at = text.find("{id}", at)) {
    text.replace(at, 4, dialect.idColumn);
  }
  return text;
}

}  // namespace

int LatestSchemaVersion() { return static_cast<int>(kMigrations.size()); }

StoreResult<int> ReadSchemaVersion(SqlConnection& connection, const SqlDialect& dialect) {
  const auto tables = connection.Run(dialect.tableNamesQuery);
  if (!tables.ok()) return {std::nullopt, tables.error};
  if (tables.value->empty()) return {0, {}};
  const bool versioned = std::ranges::any_of(
      *tables.value, [](const SqlRow& row) { return !row.empty() && SqlText(row[0]) == "schema_version"; });
  if (!versioned) return {std::nullopt, "it holds another program's tables, not a liverec store"};
  const auto rows = connection.Run("SELECT version FROM schema_version");
  if (!rows.ok()) return {std::nullopt, rows.error};
  if (rows.value->size() != 1 || rows.value->front().empty() ||
      !std::holds_alternative<std::int64_t>(rows.value->front()[0])) {
    return {std::nullopt, "its schema version is damaged"};
  }
  const std::int64_t version = SqlInteger(rows.value->front()[0]);
  if (version < 0) return {std::nullopt, "its schema version is damaged"};
  if (version > LatestSchemaVersion()) {
    return {std::nullopt, "its schema version " + std::to_string(version) + " is newer than this liverec knows (" +
                              std::to_string(LatestSchemaVersion()) + "); it was left unchanged: use a newer liverec"};
  }
  return {static_cast<int>(version), {}};
}

StoreResult<bool> MigrateSchema(SqlConnection& connection, const SqlDialect& dialect) {
  WriteTransaction transaction(connection, dialect);
  if (!transaction.open()) return {std::nullopt, transaction.error()};
  if (!dialect.migrationLock.empty()) {
    const auto locked = connection.Run(dialect.migrationLock);
    if (!locked.ok()) return {std::nullopt, locked.error};
  }
  const StoreResult<int> version = ReadSchemaVersion(connection, dialect);
  if (!version.ok()) return {std::nullopt, version.error};
  if (*version.value == LatestSchemaVersion()) return {false, {}};
  if (*version.value == 0) {
    for (const std::string_view statement :
         {"CREATE TABLE schema_version (version INTEGER NOT NULL)", "INSERT INTO schema_version VALUES (0)"}) {
      const auto made = connection.Run(statement);
      if (!made.ok()) return {std::nullopt, made.error};
    }
  }
  for (int next = *version.value + 1; next <= LatestSchemaVersion(); ++next) {
    const Migration& migration = kMigrations[static_cast<std::size_t>(next - 1)];
    for (const std::string_view statement : migration.statements) {
      const auto run = connection.Run(WithDialect(statement, dialect));
      if (!run.ok()) {
        return {std::nullopt, "its migration to version " + std::to_string(next) + " (" +
                                  std::string(migration.purpose) + ") failed: " + run.error};
      }
    }
  }
  const SqlValue latest = std::int64_t{LatestSchemaVersion()};
  const auto noted = connection.Run("UPDATE schema_version SET version = $1", {&latest, 1});
  if (!noted.ok()) return {std::nullopt, noted.error};
  return transaction.Commit();
}

}  // namespace liverec
