#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/log.h"
#include "store/open_store.h"
#include "store/store_location.h"

namespace liverec {
namespace {

// The lock is an flock on a file beside the database, which the kernel releases
// when the descriptor is closed, also when the process dies. The file holds its
// holder's pid and program for the message of a refused second program.
class FileRecordingLock : public RecordingLock {
 public:
  explicit FileRecordingLock(int fd) : fd_(fd) {}
  ~FileRecordingLock() override { ::close(fd_); }
  FileRecordingLock(const FileRecordingLock&) = delete;
  FileRecordingLock& operator=(const FileRecordingLock&) = delete;

 private:
  int fd_;
};

// "liverec serve": the program's name and its command, from /proc/self/cmdline.
std::string ThisProgram() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string program;
  std::string command;
  std::getline(in, program, '\0');
  std::getline(in, command, '\0');
  if (const std::size_t slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);
  if (program.empty()) program = "liverec";
  return command.empty() || command.starts_with("-") ? program : program + " " + command;
}

std::string HolderOf(int fd) {
  char text[256];
  const ssize_t size = ::pread(fd, text, sizeof text - 1, 0);
  std::string holder(text, size > 0 ? static_cast<std::size_t>(size) : 0);
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
  // "PID PROGRAM"
  const std::size_t space = holder.find(' ');
  if (holder.empty() || space == std::string::npos) return "another program";
  return EscapeControlCharacters(holder.substr(space + 1)) + " (pid " +
         EscapeControlCharacters(holder.substr(0, space)) + ")";
}

// The lock of a PostgreSQL store: several programs record its rooms together,
// each as a node, so there is nothing for one of them to hold alone.
class SharedStoreLock : public RecordingLock {};

}  // namespace

std::unique_ptr<RecordingLock> LockStoreForRecording(const std::string& url, std::string* error) {
  const StoreLocation location = LocateStore(url);
  if (!location.error.empty()) {
    *error = location.error;
    return nullptr;
  }
  if (!location.postgresUrl.empty()) return std::make_unique<SharedStoreLock>();
  const std::string path = location.path + ".lock";
  if (!CreateStoreFolder(path)) {
    *error = "the store's lock " + path + " cannot be made: its folder cannot be created";
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = "the store's lock " + path + " cannot be opened: " + std::strerror(errno);
    return nullptr;
  }
  auto lock = std::make_unique<FileRecordingLock>(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    *error = why == EWOULDBLOCK ? "the rooms of the store " + location.path + " are recorded by " + HolderOf(fd) +
                                      " already; one program at a time records a store's rooms"
                                : "the store's lock " + path + " cannot be taken: " + std::strerror(why);
    return nullptr;
  }
  const std::string holder = std::to_string(::getpid()) + " " + ThisProgram() + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
    Log(LogLevel::kWarning, "store", "the lock " + path + " does not name its holder: " + std::strerror(errno));
  }
  return lock;
}

}  // namespace liverec
