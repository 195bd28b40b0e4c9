#pragma once
// A connection to an SQLite database file, through libsqlite3 opened at run time
// (store/sqlite_library.h). Statements are prepared once and kept; their
// parameters are bound by number.
//
// Threads: one thread at a time (the connection is opened without SQLite's own
// mutex; SqlStore serialises the calls).

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/sql_connection.h"

namespace liverec {

// How long a statement waits for another connection's write lock before it fails.
inline constexpr int kSqliteBusyTimeoutMs = 5000;

class SqliteConnection : public SqlConnection {
 public:
  // Opens the database file `path`, creating an empty one when it is missing.
  // nullptr, with the reason in `error`, when libsqlite3 cannot be loaded or the
  // file cannot be opened. Nothing is read or written yet: a damaged file shows
  // at the first statement.
  static std::unique_ptr<SqliteConnection> Open(const std::string& path, std::string* error);

  StoreResult<std::vector<SqlRow>> Run(std::string_view sql, std::span<const SqlValue> params = {}) override;

  // Runs `sql` like Run, trying again for up to kSqliteBusyTimeoutMs while another
  // connection holds a lock it needs. For the change to the WAL journal: SQLite
  // answers it busy at once, without waiting in its busy handler, while another
  // program opens the same new file.
  StoreResult<std::vector<SqlRow>> RunWhenFree(std::string_view sql);

 private:
  struct CloseDatabase {
    void operator()(sqlite3* database) const;
  };
  struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const;
  };
  struct Prepared {
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement;
    std::vector<std::size_t> parameters;  // for each placeholder, in order: its index into the values
  };

  explicit SqliteConnection(sqlite3* database) : database_(database) {}
  // The statement `sql`, prepared at its first use; nullptr with the reason.
  Prepared* Prepare(std::string_view sql, std::string* error);
  // The database's last error, for the user.
  std::string LastError() const;
  // Whether the last error was another connection's lock.
  bool LastWasBusy() const;

  std::unique_ptr<sqlite3, CloseDatabase> database_;  // declared first: closed after its statements
  std::map<std::string, Prepared, std::less<>> statements_;
};

}  // namespace liverec
