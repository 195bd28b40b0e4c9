/*
 * Runs the store's SQL on SQLite through the SqliteLibrary function table. Open opens or creates
 * the file and sets a busy timeout. Prepare compiles each distinct statement text once and caches
 * it together with a map from SQLite's parameter slots to $k positions. Run binds the values,
 * steps through every row, converts each column into a SqlValue, and always resets the statement
 * afterwards. LastError turns SQLite's codes into messages for the user, and RunWhenFree retries a
 * statement while the database is busy.
 */
#include "store/sqlite_connection.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "store/sqlite_library.h"

namespace liverec {

void SqliteConnection::CloseDatabase::operator()(sqlite3* database) const {
  SqliteLibrary::Instance().close_v2(database);
}

void SqliteConnection::FinalizeStatement::operator()(sqlite3_stmt* statement) const {
  SqliteLibrary::Instance().finalize(statement);
}

std::unique_ptr<SqliteConnection> SqliteConnection::Open(const std::string& path, std::string* error) {
  const SqliteLibrary& sqlite = SqliteLibrary::Instance();
  // When the library did not load, the error names the library's problem and no connection is
  // made.
  if (!sqlite.Loaded()) {
    *error = "SQLite cannot be used: " + sqlite.Problem();
    return nullptr;
  }
  sqlite3* handle = nullptr;
  const int opened =
      sqlite.open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is wrapped before the check, so a handle SQLite returns along with a failure is
  // still closed by CloseDatabase, and LastError can read its message.
  std::unique_ptr<SqliteConnection> connection(new SqliteConnection(handle));
  if (opened != SQLITE_OK || handle == nullptr) {
    *error = handle != nullptr ? connection->LastError() : "SQLite has no memory left";
    return nullptr;
  }
  // This makes SQLite itself wait up to kSqliteBusyTimeoutMs for a lock before reporting busy.
  sqlite.busy_timeout(handle, kSqliteBusyTimeoutMs);
  return connection;
}

std::string SqliteConnection::LastError() const {
  const SqliteLibrary& sqlite = SqliteLibrary::Instance();
  const std::string message = sqlite.errmsg(database_.get());
  // Masking with 0xFF reduces an extended result code to its primary code, so every BUSY or
  // CORRUPT variant lands in one case.
  switch (sqlite.errcode(database_.get()) & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return "it is damaged or is no database (" + message + ")";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // The timeout is shown in whole seconds (integer division).
      return "another program has kept it busy for more than " + std::to_string(kSqliteBusyTimeoutMs / 1000) + " s (" +
             message + ")";
    default:
      return message;
  }
}

bool SqliteConnection::LastWasBusy() const {
  const int code = SqliteLibrary::Instance().errcode(database_.get()) & 0xFF;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// This runs sql without parameters, retrying every 10 ms while the failure is busy or locked,
// until kSqliteBusyTimeoutMs has passed on the steady clock. Any other failure, or success,
// returns at once.
StoreResult<std::vector<SqlRow>> SqliteConnection::RunWhenFree(std::string_view sql) {
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSqliteBusyTimeoutMs);
  for (;;) {
    StoreResult<std::vector<SqlRow>> result = Run(sql);
    if (result.ok() || !LastWasBusy() || std::chrono::steady_clock::now() >= giveUpAt) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SqliteConnection::Prepared* SqliteConnection::Prepare(std::string_view sql, std::string* error) {
  // The cache is keyed by the exact SQL text, and a prepared statement stays until the connection
  // is destroyed.
  if (const auto found = statements_.find(sql); found != statements_.end()) return &found->second;
  const SqliteLibrary& sqlite = SqliteLibrary::Instance();
  sqlite3_stmt* handle = nullptr;
  const char* tail = nullptr;
  if (sqlite.prepare_v2(database_.get(), sql.data(), static_cast<int>(sql.size()), &handle, &tail) != SQLITE_OK ||
      handle == nullptr) {
    *error = LastError();
    if (handle != nullptr) sqlite.finalize(handle);
    return nullptr;
  }
  Prepared prepared{std::unique_ptr<sqlite3_stmt, FinalizeStatement>(handle), {}};
  // "$k" is a named parameter to SQLite; each name stands for the k-th value.
  const int count = sqlite.bind_parameter_count(handle);
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite.bind_parameter_name(handle, i);
    // A slot whose name does not start with '$', or whose digits do not parse, keeps its own
    // position i. Example: for "... $2 ... $1", slot 1 is named "$2" and maps to params[1].
    std::size_t number = static_cast<std::size_t>(i);
    if (name != nullptr && name[0] == '$') {
      const std::string_view digits(name + 1);
      std::from_chars(digits.data(), digits.data() + digits.size(), number);
    }
    // SQLite gives a repeated name like $2 a single slot, so it binds one value however often it
    // appears.
    prepared.parameters.push_back(number - 1);
  }
  return &statements_.emplace(std::string(sql), std::move(prepared)).first->second;
}

StoreResult<std::vector<SqlRow>> SqliteConnection::Run(std::string_view sql, std::span<const SqlValue> params) {
  const SqliteLibrary& sqlite = SqliteLibrary::Instance();
  std::string error;
  Prepared* prepared = Prepare(sql, &error);
  if (prepared == nullptr) return {std::nullopt, error};
  sqlite3_stmt* statement = prepared->statement.get();
  // Reset whatever happens, so that no read stays open on the database.
  struct Reset {
    const SqliteLibrary& sqlite;
    sqlite3_stmt* statement;
    ~Reset() {
      sqlite.reset(statement);
      sqlite.clear_bindings(statement);
    }
  } reset{sqlite, statement};
  for (std::size_t i = 0; i < prepared->parameters.size(); ++i) {
    const std::size_t index = prepared->parameters[i];
    // A slot asking for a $k beyond the given values fails before anything runs.
    if (index >= params.size()) return {std::nullopt, "a statement lacks its parameter $" + std::to_string(index + 1)};
    const int slot = static_cast<int>(i + 1);
    const SqlValue& value = params[index];
    int bound = SQLITE_OK;
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      bound = sqlite.bind_int64(statement, slot, *integer);
    } else if (const auto* number = std::get_if<double>(&value)) {
      bound = sqlite.bind_double(statement, slot, *number);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so it does not depend on params living past
      // the bind.
      bound = sqlite.bind_text(statement, slot, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else {
      bound = sqlite.bind_null(statement, slot);
    }
    if (bound != SQLITE_OK) return {std::nullopt, LastError()};
  }
  std::vector<SqlRow> rows;
  for (;;) {
    const int stepped = sqlite.step(statement);
    if (stepped == SQLITE_DONE) break;
    // Any result other than a row or done drops the rows read so far and returns the error.
    if (stepped != SQLITE_ROW) return {std::nullopt, LastError()};
    SqlRow& row = rows.emplace_back();
    const int columns = sqlite.column_count(statement);
    for (int column = 0; column < columns; ++column) {
      switch (sqlite.column_type(statement, column)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<std::int64_t>(sqlite.column_int64(statement, column)));
          break;
        case SQLITE_FLOAT:
          row.emplace_back(sqlite.column_double(statement, column));
          break;
        case SQLITE_NULL:
          row.emplace_back(nullptr);
          break;
        // TEXT and BLOB both arrive here and are read as bytes. Taking the size from column_bytes
        // keeps any embedded zero bytes.
        default: {
          const unsigned char* text = sqlite.column_text(statement, column);
          const int size = sqlite.column_bytes(statement, column);
          row.emplace_back(text != nullptr ? std::string(reinterpret_cast<const char*>(text), size) : std::string());
        }
      }
    }
  }
  return {std::move(rows), {}};
}

}  // namespace liverec
