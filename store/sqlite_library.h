#pragma once
// libsqlite3, opened at run time by name (libsqlite3.so.0) when a store is first
// opened, so that the commands that use no store (`record`, `resolve`) never map
// it. The header is used for types and constants only; each entry point is looked
// up once and called through the typed pointers below, named as SQLite names them
// without the "sqlite3_" prefix.
//
// Threads: Instance() loads once (a function-local static); the object is
// immutable afterwards, so any thread may call through it.

#include <sqlite3.h>

#include <string>

namespace liverec {

class SqliteLibrary {
 public:
  // The process-wide binding, loaded at the first call and kept for the life of
  // the process.
  static const SqliteLibrary& Instance();

  // True when the library was opened and every entry point below was found; when
  // false none of them may be called, and Problem() says why.
  bool Loaded() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }

  decltype(&::sqlite3_libversion_number) libversion_number = nullptr;
  decltype(&::sqlite3_open_v2) open_v2 = nullptr;
  decltype(&::sqlite3_close_v2) close_v2 = nullptr;
  decltype(&::sqlite3_errmsg) errmsg = nullptr;
  decltype(&::sqlite3_errcode) errcode = nullptr;
  decltype(&::sqlite3_busy_timeout) busy_timeout = nullptr;
  decltype(&::sqlite3_prepare_v2) prepare_v2 = nullptr;
  decltype(&::sqlite3_finalize) finalize = nullptr;
  decltype(&::sqlite3_reset) reset = nullptr;
  decltype(&::sqlite3_clear_bindings) clear_bindings = nullptr;
  decltype(&::sqlite3_bind_parameter_count) bind_parameter_count = nullptr;
  decltype(&::sqlite3_bind_parameter_name) bind_parameter_name = nullptr;
  decltype(&::sqlite3_bind_null) bind_null = nullptr;
  decltype(&::sqlite3_bind_int64) bind_int64 = nullptr;
  decltype(&::sqlite3_bind_double) bind_double = nullptr;
  decltype(&::sqlite3_bind_text) bind_text = nullptr;
  decltype(&::sqlite3_step) step = nullptr;
  decltype(&::sqlite3_column_count) column_count = nullptr;
  decltype(&::sqlite3_column_type) column_type = nullptr;
  decltype(&::sqlite3_column_int64) column_int64 = nullptr;
  decltype(&::sqlite3_column_double) column_double = nullptr;
  decltype(&::sqlite3_column_text) column_text = nullptr;
  decltype(&::sqlite3_column_bytes) column_bytes = nullptr;
  decltype(&::sqlite3_get_autocommit) get_autocommit = nullptr;

  SqliteLibrary(const SqliteLibrary&) = delete;
  SqliteLibrary& operator=(const SqliteLibrary&) = delete;

 private:
  SqliteLibrary();
  std::string problem_;
};

}  // namespace liverec
