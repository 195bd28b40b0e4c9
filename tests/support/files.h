#pragma once
// File helpers shared by the tests of every area: a temporary folder that lives
// as long as its object, and reading a whole file.

#include <string>
#include <string_view>
#include <vector>

namespace liverec::test {

// A fresh folder below the system's temporary folder, removed with its content
// when the object goes away. Throws std::runtime_error when it cannot be made, so
// a test never writes next to an empty path.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(std::string_view name) const;
  // The paths of the folder's entries whose names end with `suffix`, sorted.
  std::vector<std::string> Files(std::string_view suffix) const;

 private:
  std::string path_;
};

// A small tmpfs mounted on a new folder `path` for one test: a disk that fills
// up, or a read-only one that no file can be made in, even by root. Mounting
// needs root (the tests run as root in CI); mounted() says whether it worked, and
// the test skips otherwise. Unmounted when the object goes away: declare it after
// the TempDir that holds `path`.
class TmpfsMount {
 public:
  // `options` as mount(8) takes them for tmpfs: "size=64k", "ro,size=16k".
  TmpfsMount(std::string path, const std::string& options);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The paths of the entries of `folder` whose names end with `suffix`, sorted.
std::vector<std::string> FilesIn(const std::string& folder, std::string_view suffix);

// The bytes of the file at `path`; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace liverec::test
