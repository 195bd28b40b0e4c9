/*
 * Wraps a connection's write transaction so that any early return rolls it back, and reads result
 * columns leniently into C++ values.
 */
#include "store/sql_connection.h"

#include <string_view>

namespace liverec {

WriteTransaction::WriteTransaction(SqlConnection& connection, const SqlDialect& dialect) : connection_(connection) {
  const auto begun = connection_.Run(dialect.beginWrite);
  open_ = begun.ok();
  if (!open_) error_ = begun.error;
}

WriteTransaction::~WriteTransaction() {
  if (open_) connection_.Run("ROLLBACK");
}

StoreResult<bool> WriteTransaction::Commit() {
  // open_ is cleared first, so the destructor never sends a second ROLLBACK. A COMMIT that fails
  // is rolled back here instead.
  open_ = false;
  const auto committed = connection_.Run("COMMIT");
  if (!committed.ok()) {
    connection_.Run("ROLLBACK");
    return {std::nullopt, committed.error};
  }
  return {true, {}};
}

std::int64_t SqlInteger(const SqlValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  // A number out of range (or NaN) would make the conversion undefined.
  if (const auto* number = std::get_if<double>(&value); number != nullptr && *number > -9e18 && *number < 9e18) {
    return static_cast<std::int64_t>(*number);
  }
  return 0;
}

double SqlNumber(const SqlValue& value) {
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  return 0;
}

std::string SqlText(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return {};
}

bool SqlIsNull(const SqlValue& value) { return std::holds_alternative<std::nullptr_t>(value); }

}  // namespace liverec
