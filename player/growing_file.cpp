#include "player/growing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace liverec {
namespace {

// The files being recorded. A reader at the end of a growing file waits on
// `changed`, which EndGrowingFile and GrowingFileReader::Cancel signal.
struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> growing;  // guarded by mutex
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void BeginGrowingFile(const FileName& file) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.growing.insert(file.OnDisk());
}

void EndGrowingFile(const FileName& file) {
  Registry& registry = TheRegistry();
  {
    std::lock_guard lock(registry.mutex);
    registry.growing.erase(file.OnDisk());
  }
  registry.changed.notify_all();
}

bool IsGrowingFile(const FileName& file) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.growing.count(file.OnDisk()) != 0;
}

GrowingFileMark::GrowingFileMark(FileName file) : file_(std::move(file)) {
  BeginGrowingFile(file_);
}

GrowingFileMark::~GrowingFileMark() { Finish(); }

void GrowingFileMark::Finish() {
  if (finished_) return;
  finished_ = true;
  EndGrowingFile(file_);
}

std::unique_ptr<GrowingFileReader> GrowingFileReader::Open(const FileName& file) {
  const int fd = ::open(file.OnDisk().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<GrowingFileReader>(new GrowingFileReader(file, fd));
}

GrowingFileReader::GrowingFileReader(FileName file, int fd) : file_(std::move(file)), fd_(fd) {
  total_ = CurrentSize();
}

GrowingFileReader::~GrowingFileReader() { ::close(fd_); }

std::int64_t GrowingFileReader::CurrentSize() const {
  struct stat info {};
  return ::fstat(fd_, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

std::int64_t GrowingFileReader::Read(void* buffer, std::size_t size) {
  Registry& registry = TheRegistry();
  bool lastLook = false;
  for (;;) {
    if (cancelled_) return -1;
    const ssize_t count = ::pread(fd_, buffer, size, position_);
    if (count < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    total_ = std::max<std::int64_t>(CurrentSize(), total_.load());
    if (count > 0 || size == 0) {
      position_ += count;
      loaded_ = std::max(loaded_.load(), position_);
      return count;
    }
    // At the end of the data. A file that has just been marked finished gets one
    // more look, for what was appended before the mark ended.
    if (lastLook) return 0;
    std::unique_lock lock(registry.mutex);
    if (cancelled_) return -1;
    if (registry.growing.count(file_.OnDisk()) == 0) {
      lastLook = true;
      continue;
    }
    registry.changed.wait_for(lock, std::chrono::milliseconds(kGrowthPollMs));
  }
}

std::int64_t GrowingFileReader::Seek(std::int64_t offset) {
  if (cancelled_ || offset < 0 || offset > CurrentSize()) return -1;
  position_ = offset;
  return position_;
}

std::int64_t GrowingFileReader::Size() const {
  return IsGrowingFile(file_) ? -1 : CurrentSize();
}

void GrowingFileReader::Cancel() {
  Registry& registry = TheRegistry();
  {
    // Taking the lock orders the flag before a reader's next look at it, so a
    // reader about to wait cannot miss the wake-up.
    std::lock_guard lock(registry.mutex);
    cancelled_ = true;
  }
  registry.changed.notify_all();
}

}  // namespace liverec
