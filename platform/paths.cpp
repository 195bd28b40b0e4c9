#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace liverec {
namespace {

// Closes a file descriptor once; the owner checks Close() where the result matters.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The XDG base-directory rules ignore a relative path in their variables.
std::string AbsoluteEnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return "";
  return WithoutTrailingSlashes(value);
}

// A base folder of the XDG rules: the absolute path in `variable`, else
// `belowHome` in the home directory.
std::string XdgBaseDirectory(const char* variable, const char* belowHome) {
  const std::string value = AbsoluteEnvironmentPath(variable);
  return value.empty() ? WithoutTrailingSlashes(HomeDirectory()) + belowHome : value;
}

bool StatIs(const std::string& path, mode_t type) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type;
}

// Creates each missing folder of the absolute `path` with mode 0700 (the umask
// may only narrow it); true when `path` is a folder afterwards.
bool CreatePrivateDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return StatIs(path, S_IFDIR);
}

}  // namespace

std::string ProgramDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return ".";
  return WithoutTrailingSlashes(exe.parent_path().string());
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

std::string AppDataDirectory() { return XdgBaseDirectory("XDG_DATA_HOME", "/.local/share"); }

std::string ConfigDirectory() { return XdgBaseDirectory("XDG_CONFIG_HOME", "/.config"); }

std::string WorkingFilesDirectory() {
  const std::string cacheHome = XdgBaseDirectory("XDG_CACHE_HOME", "/.cache");
  const std::string runtimeDir = AbsoluteEnvironmentPath("XDG_RUNTIME_DIR");
  for (const std::string& base : {runtimeDir, cacheHome}) {
    if (base.empty()) continue;
    const std::string folder = (base == "/" ? "" : base) + "/liverec";
    if (CreatePrivateDirectories(folder)) return folder;
  }
  return "";
}

bool FileExists(const std::string& path) { return StatIs(path, S_IFREG); }

bool DirectoryExists(const std::string& path) { return StatIs(path, S_IFDIR); }

bool CreateDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return DirectoryExists(path);
}

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size, unsigned mode) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (file.get() < 0) return false;
  // Tighten the mode before any content is written, so that a key never sits in a
  // file that others may read.
  if (::fchmod(file.get(), mode) != 0) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(file.get(), bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return file.Close();
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::int64_t FileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace liverec
