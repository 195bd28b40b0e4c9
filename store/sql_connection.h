#pragma once
// One connection to a database, as the store's SQL needs it: a statement with
// its parameters bound by number ($1, $2, ...: the placeholders SQLite and
// PostgreSQL both read), and the rows it gives. Values never enter the SQL text.
//
// Threads: a connection is used by one thread at a time; its owner (SqlStore,
// or the open sequence before the store exists) serialises the calls.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/sql_dialect.h"
#include "store/store.h"

namespace liverec {

// NULL, an integer, a number or a text.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Runs one statement with $k bound to params[k - 1] and returns its rows. The
  // error says why it failed, in English, for the user.
  virtual StoreResult<std::vector<SqlRow>> Run(std::string_view sql, std::span<const SqlValue> params = {}) = 0;
};

// A transaction that writes, rolled back unless committed. Threads: the
// connection's.
class WriteTransaction {
 public:
  WriteTransaction(SqlConnection& connection, const SqlDialect& dialect);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  // Whether it began; error() says why not.
  bool open() const { return open_; }
  const std::string& error() const { return error_; }
  StoreResult<bool> Commit();

 private:
  SqlConnection& connection_;
  bool open_ = false;
  std::string error_;
};

// The value of a row's column, read leniently: a NULL or a value of another kind
// gives the kind's empty value, so that a damaged row cannot crash a reader.
std::int64_t SqlInteger(const SqlValue& value);
double SqlNumber(const SqlValue& value);
std::string SqlText(const SqlValue& value);
bool SqlIsNull(const SqlValue& value);

}  // namespace liverec
