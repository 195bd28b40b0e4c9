/*
 * Loads libsqlite3 once per process by its soname, looks up every entry point the store calls into
 * the typed pointers of SqliteLibrary, and keeps in problem_ why the library cannot be used.
 * Instance() builds the single object at its first call, and callers check Loaded() before calling
 * through any pointer.
 */
#include "store/sqlite_library.h"

#include "platform/log.h"
#include "platform/shared_library.h"

namespace liverec {
namespace {

// The soname of SQLite 3, whose API the header describes.
constexpr const char* kSqliteLibrary = "libsqlite3.so.0";
// RETURNING and ON CONFLICT ... DO NOTHING, which the store's statements use,
// came with 3.35.
constexpr int kOldestVersion = 3035000;

}  // namespace

const SqliteLibrary& SqliteLibrary::Instance() {
  // A function-local static is built by exactly one thread while others wait; a failed load is
  // kept for the life of the process and never retried.
  static const SqliteLibrary library;
  return library;
}

SqliteLibrary::SqliteLibrary() {
  SharedLibrary library(kSqliteLibrary);
  bool bound = library.Opened();
  // Using &= rather than && still runs every lookup after one fails, so bound is true only when
  // the library opened and each name was found.
  bound &= library.Bind("sqlite3_libversion_number", libversion_number);
  bound &= library.Bind("sqlite3_open_v2", open_v2);
  bound &= library.Bind("sqlite3_close_v2", close_v2);
  bound &= library.Bind("sqlite3_errmsg", errmsg);
  bound &= library.Bind("sqlite3_errcode", errcode);
  bound &= library.Bind("sqlite3_busy_timeout", busy_timeout);
  bound &= library.Bind("sqlite3_prepare_v2", prepare_v2);
  bound &= library.Bind("sqlite3_finalize", finalize);
  bound &= library.Bind("sqlite3_reset", reset);
  bound &= library.Bind("sqlite3_clear_bindings", clear_bindings);
  bound &= library.Bind("sqlite3_bind_parameter_count", bind_parameter_count);
  bound &= library.Bind("sqlite3_bind_parameter_name", bind_parameter_name);
  bound &= library.Bind("sqlite3_bind_null", bind_null);
  bound &= library.Bind("sqlite3_bind_int64", bind_int64);
  bound &= library.Bind("sqlite3_bind_double", bind_double);
  bound &= library.Bind("sqlite3_bind_text", bind_text);
  bound &= library.Bind("sqlite3_step", step);
  bound &= library.Bind("sqlite3_column_count", column_count);
  bound &= library.Bind("sqlite3_column_type", column_type);
  bound &= library.Bind("sqlite3_column_int64", column_int64);
  bound &= library.Bind("sqlite3_column_double", column_double);
  bound &= library.Bind("sqlite3_column_text", column_text);
  bound &= library.Bind("sqlite3_column_bytes", column_bytes);
  bound &= library.Bind("sqlite3_get_autocommit", get_autocommit);
  if (!bound) {
    problem_ = library.Problem();
  } else if (libversion_number() < kOldestVersion) {
    problem_ = std::string(kSqliteLibrary) + " is older than SQLite 3.35";
  }
  // Logged once, when the object is built.
  if (!problem_.empty()) Log(LogLevel::kError, "store", "libsqlite3 cannot be used: " + problem_);
}

}  // namespace liverec
