#pragma once
// Where a store URL points: "" for the default path, "sqlite:PATH" or a plain
// path, or a PostgreSQL database ("postgresql://..." or "postgres://..."). Pure apart from reading the environment and
// the current folder; any thread.

#include <string>

namespace liverec {

struct StoreLocation {
  std::string path;         // the SQLite database file, absolute; "" for PostgreSQL or when `error` is set
  std::string postgresUrl;  // the PostgreSQL URL as given, for libpq; "" for SQLite
  std::string error;        // why the URL names no store this build can open
};

StoreLocation LocateStore(const std::string& url);

// Creates the folder that holds `path` and its missing parents, each with mode
// 0700 (the store holds the user's rooms and the paths of their files). False
// when it does not exist afterwards.
bool CreateStoreFolder(const std::string& path);

}  // namespace liverec
