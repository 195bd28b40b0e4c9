#pragma once
// Files that are still being recorded, and a reader that follows such a file as
// it grows, so that the player can play a recording while it is written.
//
// The player reads every local file through GrowingFileReader. At the end of a
// file that is registered as growing, a read waits for appended data; at the end
// of any other file (or of a growing one once it has been marked finished) a read
// reports the end. The recording side tells the player which files grow:
//
//   BeginGrowingFile(file);   // the file has been created; appends follow
//   ...hand the file to the player (PlayerObject::SetFile)...
//   EndGrowingFile(file);     // the stream has ended: nothing more is appended
//
// GrowingFileMark does the same for the lifetime of an object, so that a task
// that ends in any way also ends its mark.
//
// Files are known by their names on disk (FileName::OnDisk, the bytes the file was
// created with), compared byte-wise: the player opens a file by that same name, so
// a name that code page 936 cannot spell still matches. Every function here is
// thread-safe.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_name.h"

namespace liverec {

void BeginGrowingFile(const FileName& file);
// Idempotent; wakes the readers that wait at the end of `file`.
void EndGrowingFile(const FileName& file);
bool IsGrowingFile(const FileName& file);

// Marks `file` as growing from construction to destruction (or Finish).
class GrowingFileMark {
 public:
  explicit GrowingFileMark(FileName file);
  ~GrowingFileMark();
  GrowingFileMark(const GrowingFileMark&) = delete;
  GrowingFileMark& operator=(const GrowingFileMark&) = delete;
  // Ends the mark early; the destructor then does nothing more.
  void Finish();

 private:
  const FileName file_;
  bool finished_ = false;  // owner's thread only
};

// Reads one file, waiting at its end while the file is growing.
//
// Threads: Read, Seek and Size are called by one reading thread (libmpv's
// demuxer); Cancel and the progress getters may be called from any thread. The
// destructor runs once no call is in progress (on whichever thread drops the
// last shared reference).
class GrowingFileReader {
 public:
  // nullptr when the file cannot be opened.
  static std::unique_ptr<GrowingFileReader> Open(const FileName& file);
  ~GrowingFileReader();
  GrowingFileReader(const GrowingFileReader&) = delete;
  GrowingFileReader& operator=(const GrowingFileReader&) = delete;

  // Reads up to `size` bytes at the current position and returns how many were
  // read. At the end of a growing file it waits (in steps of kGrowthPollMs, and
  // at once when the file is marked finished) until data arrives; returns 0 at
  // the end of a file that does not grow, -1 on a read error or once cancelled.
  std::int64_t Read(void* buffer, std::size_t size);
  // Moves to `offset` (0 up to the current size); returns the new position or -1.
  std::int64_t Seek(std::int64_t offset);
  // The file's size, or -1 while it grows (its final size is not known yet).
  std::int64_t Size() const;
  // Makes a waiting Read and every later Read and Seek fail (-1). Does not block.
  void Cancel();

  // Progress for the movie's download percentage: the end of the data read so
  // far and the size of the file when it was last looked at.
  std::int64_t BytesLoaded() const { return loaded_.load(); }
  std::int64_t BytesTotal() const { return total_.load(); }

  static constexpr int kGrowthPollMs = 100;

 private:
  GrowingFileReader(FileName file, int fd);
  std::int64_t CurrentSize() const;

  const FileName file_;     // immutable
  const int fd_;            // reading thread only (closed by the destructor)
  std::int64_t position_ = 0;  // reading thread only
  std::atomic<bool> cancelled_{false};
  std::atomic<std::int64_t> loaded_{0};
  std::atomic<std::int64_t> total_{0};
};

}  // namespace liverec
