/*
 * Turns a store URL into an absolute SQLite file path, a PostgreSQL URL, or an error text, with
 * one of the three fields set. It also creates the folders above the database file.
 */
#include "store/store_location.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/paths.h"
#include "store/open_store.h"

namespace liverec {

std::string DefaultStorePath() { return AppDataDirectory() + "/liverec/liverec.db"; }

StoreLocation LocateStore(const std::string& url) {
  std::string path = url;
  if (url.empty()) {
    path = DefaultStorePath();
  } else if (url.starts_with("sqlite:")) {
    // Drops the 7 characters of "sqlite:", so "sqlite:~/a.db" leaves "~/a.db" for the expansion
    // below.
    path = url.substr(7);
    if (path.empty()) return {{}, {}, "the store URL sqlite: names no file"};
  } else if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
    return {{}, url, {}};
  } else if (const std::size_t scheme = url.find("://"); scheme != std::string::npos && url.find('/') > scheme) {
    return {{},
            {},
            "the store URL " + url +
                " names no database this build knows (sqlite:FILE, a file, or postgresql://USER@HOST/DB)"};
  }
  // Only "~" alone or a "~/" prefix is expanded; "~user/x" stays as written.
  if (path == "~" || path.starts_with("~/")) path = HomeDirectory() + path.substr(1);
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return {{}, {}, "the store " + path + " cannot be found: " + error.message()};
  // lexically_normal removes "." and ".." parts without reading the disk.
  return {absolute.lexically_normal().string(), {}, {}};
}

bool CreateStoreFolder(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    // Parents that already exist give EEXIST and pass, but so does a plain file in the way; the
    // final DirectoryExists check catches that case.
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return DirectoryExists(folder.string());
}

}  // namespace liverec
