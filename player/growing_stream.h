#pragma once
// libmpv's stream callbacks for the "liverec-growing" protocol: each stream
// reads one local file through a GrowingFileReader (player/growing_file.h).
//
// libmpv calls read, seek, size and close on the thread that reads the stream,
// and cancel from any other thread, also while close runs and after it has
// returned: libmpv keeps the stream's cancel hook linked to the player's cancel
// until it frees the stream, which is after close. The cookie handed to libmpv
// is therefore no pointer but an id that is never reused, and every callback
// looks its stream up in a table; a cancel for a stream that has been closed
// finds nothing and does nothing.

#include <cstdint>
#include <memory>
#include <mutex>

struct mpv_stream_cb_info;

namespace liverec {

class GrowingFileReader;

// The reader of the stream that was opened last, for the download progress.
// Streams are opened and closed on libmpv's demuxer thread; the progress is read
// on the UI thread. Thread-safe.
class CurrentReader {
 public:
  void Set(std::shared_ptr<GrowingFileReader> reader);
  // Forgets `reader` if it is still the current one.
  void Clear(const GrowingFileReader* reader);
  std::shared_ptr<GrowingFileReader> Get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<GrowingFileReader> reader_;  // guarded by mutex_
};

// libmpv's open callback (mpv_stream_cb_open_ro_fn) for "PROTOCOL://NAME", NAME
// a file's name on disk (FileName::OnDisk):
// `userData` is the player's CurrentReader, which must outlive every stream
// opened through it (it does when it outlives the libmpv core). Fills `info`
// and returns 0, or MPV_ERROR_LOADING_FAILED when the file cannot be opened.
int OpenGrowingStream(void* userData, char* uri, mpv_stream_cb_info* info);

}  // namespace liverec
