#include "player/growing_stream.h"

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "player/growing_file.h"

namespace liverec {
namespace {

struct OpenStream {
  std::shared_ptr<GrowingFileReader> reader;
  CurrentReader* current;  // outlives the stream
};

// Every open stream of every player by its cookie.
class StreamTable {
 public:
  void* Add(OpenStream stream) {
    std::lock_guard lock(mutex_);
    const std::uintptr_t id = ++lastId_;
    streams_.emplace(id, std::move(stream));
    return reinterpret_cast<void*>(id);
  }
  // The stream's reader, or nullptr once it has been closed.
  std::shared_ptr<GrowingFileReader> Reader(void* cookie) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(reinterpret_cast<std::uintptr_t>(cookie));
    return found == streams_.end() ? nullptr : found->second.reader;
  }
  // Takes the stream out of the table; later look-ups find nothing.
  OpenStream Remove(void* cookie) {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(reinterpret_cast<std::uintptr_t>(cookie));
    if (found == streams_.end()) return {};
    OpenStream stream = std::move(found->second);
    streams_.erase(found);
    return stream;
  }

 private:
  mutable std::mutex mutex_;
  std::uintptr_t lastId_ = 0;                                // guarded by mutex_
  std::unordered_map<std::uintptr_t, OpenStream> streams_;  // guarded by mutex_
};

StreamTable& Streams() {
  static StreamTable table;
  return table;
}

// The reading thread's callbacks. Its stream stays in the table until its own
// close, so the look-up always succeeds there; the reader stays alive while a
// read waits, even if the stream is closed meanwhile.
std::int64_t ReadStream(void* cookie, char* buffer, std::uint64_t size) {
  const auto reader = Streams().Reader(cookie);
  return reader ? reader->Read(buffer, size) : -1;
}
std::int64_t SeekStream(void* cookie, std::int64_t offset) {
  const auto reader = Streams().Reader(cookie);
  const std::int64_t position = reader ? reader->Seek(offset) : -1;
  return position < 0 ? std::int64_t{MPV_ERROR_GENERIC} : position;
}
std::int64_t StreamSize(void* cookie) {
  const auto reader = Streams().Reader(cookie);
  const std::int64_t size = reader ? reader->Size() : -1;
  return size < 0 ? std::int64_t{MPV_ERROR_UNSUPPORTED} : size;
}
void CloseStream(void* cookie) {
  const OpenStream stream = Streams().Remove(cookie);
  if (stream.current) stream.current->Clear(stream.reader.get());
}
// Any thread, also during and after CloseStream. Does not block.
void CancelStream(void* cookie) {
  if (const auto reader = Streams().Reader(cookie)) reader->Cancel();
}

}  // namespace

void CurrentReader::Set(std::shared_ptr<GrowingFileReader> reader) {
  std::lock_guard lock(mutex_);
  reader_ = std::move(reader);
}

void CurrentReader::Clear(const GrowingFileReader* reader) {
  std::lock_guard lock(mutex_);
  if (reader_.get() == reader) reader_.reset();
}

std::shared_ptr<GrowingFileReader> CurrentReader::Get() const {
  std::lock_guard lock(mutex_);
  return reader_;
}

int OpenGrowingStream(void* userData, char* uri, mpv_stream_cb_info* info) {
  const std::string_view text(uri);
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return MPV_ERROR_LOADING_FAILED;
  // libmpv hands the address over byte for byte, so this is the file's name on disk.
  std::shared_ptr<GrowingFileReader> reader =
      GrowingFileReader::Open(FileName(std::string(text.substr(separator + 3))));
  if (!reader) return MPV_ERROR_LOADING_FAILED;
  auto* current = static_cast<CurrentReader*>(userData);
  current->Set(reader);
  info->cookie = Streams().Add({std::move(reader), current});
  info->read_fn = ReadStream;
  info->seek_fn = SeekStream;
  info->size_fn = StreamSize;
  info->close_fn = CloseStream;
  info->cancel_fn = CancelStream;
  return 0;
}

}  // namespace liverec
