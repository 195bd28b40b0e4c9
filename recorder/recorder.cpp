/*
 * Runs a fixed pool of recording slots, numbered from 1, each with its own FlvDownloader and the
 * connection taken from it. A caller claims a slot, starts a stream into a file there, and stops
 * or releases it, while the shared claimedSlots counter follows the number of held slots. Each
 * slot's state changes under mutex_, but downloader starts and closes run outside the lock. A
 * per-slot start number keeps one start's results apart from a later start in the same slot.
 */
#include "recorder/recorder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/log.h"

namespace liverec {
namespace {

void LogSlot(LogLevel level, int slot, const std::string& message) {
  Log(level, "recorder", "slot " + std::to_string(slot) + ": " + message);
}

}  // namespace

// The pool size is clamped to 1..kMaxPoolSize, so a request of 0 yields one slot; slots_ and the
// abandon flags are sized from that clamped value.
Recorder::Recorder(std::atomic<int>& claimedSlots, int poolSize)
    : poolSize_(std::clamp(poolSize, 1, kMaxPoolSize)),
      claimedSlots_(claimedSlots),
      slots_(static_cast<std::size_t>(poolSize_)),
      abandonStart_(std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(poolSize_))) {
  // No slot is held yet, so the shared counter starts from zero.
  claimedSlots_.store(0);
  downloaders_.reserve(slots_.size());
  clients_.reserve(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) downloaders_.push_back(std::make_unique<FlvDownloader>());
  for (const auto& downloader : downloaders_) clients_.push_back(downloader->TakeConnection());
}

Recorder::~Recorder() {
  StopAll();
  for (auto& downloader : downloaders_) downloader.reset();
  for (auto& client : clients_) client.reset();
}

int Recorder::ClaimSlot() {
  std::lock_guard lock(mutex_);
  // Hands out the lowest free slot; 0 means every slot is held.
  for (int slot = 1; slot <= poolSize_; ++slot) {
    Slot& state = SlotAt(slot);
    if (state.held) continue;
    state.held = true;
    claimedSlots_.store(claimedSlots_.load() + 1);
    return slot;
  }
  return 0;
}

void Recorder::ReleaseSlot(int slot) {
  // The stop comes before taking mutex_ because StopSlot locks it itself.
  StopSlot(slot);
  std::lock_guard lock(mutex_);
  Slot& state = SlotAt(slot);
  // Releasing a slot that is not held changes nothing, so the counter is not lowered twice.
  if (!state.held) return;
  state.held = false;
  claimedSlots_.store(claimedSlots_.load() - 1);
}

bool Recorder::CheckTlsFiles(int slot) const { return DownloaderAt(slot).CheckTlsFiles(); }

CaptureError Recorder::StartSlot(int slot, const std::string& url, const std::string& path, EndHook onEnd,
                                 const StreamOptions& options) {
  std::uint64_t start = 0;
  {
    std::lock_guard lock(mutex_);
    Slot& state = SlotAt(slot);
    if (stopping_ || state.state == SlotState::kStopping) return CaptureError::kStopped;
    state.state = SlotState::kStarting;
    state.stopWanted = false;
    AbandonFlag(slot).store(false);
    // The new start number lets the end hook and the later state update ignore an earlier start in
    // this slot.
    start = ++state.start;
  }
  // A stop during the start cuts its wait for the answer short.
  StreamOptions startOptions = options;
  startOptions.abandon_start = &AbandonFlag(slot);
  FlvDownloader& downloader = DownloaderAt(slot);
  const CaptureError error = downloader.Start(
      url, path,
      [this, slot, start, path, onEnd = std::move(onEnd)](RecordingEnd end) { SlotEnded(slot, start, path, end, onEnd); },
      startOptions);

  bool stopNow = false;
  {
    std::lock_guard lock(mutex_);
    Slot& state = SlotAt(slot);
    // Only a start that is still current and still starting moves on; a failed start goes back to
    // idle.
    if (state.start == start && state.state == SlotState::kStarting) {
      state.state = error == CaptureError::kOk ? SlotState::kRecording : SlotState::kIdle;
    }
    // A stop that came while the stream started ends it now.
    stopNow = state.start == start && state.state == SlotState::kRecording && (stopping_ || state.stopWanted);
    if (stopNow) state.state = SlotState::kStopping;
  }
  if (error != CaptureError::kOk) return error;
  LogSlot(LogLevel::kInfo, slot, "recording " + AnsiToUtf8(url) + " from " + clients_[static_cast<std::size_t>(slot - 1)]->GetPeerAddress() +
                    " into " + path);
  if (stopNow) downloader.Close();
  return CaptureError::kOk;
}

void Recorder::SlotEnded(int slot, std::uint64_t start, const std::string& path, RecordingEnd end,
                         const EndHook& onEnd) {
  {
    std::lock_guard lock(mutex_);
    Slot& state = SlotAt(slot);
    // An end from an earlier start leaves the state alone but is still logged and passed to onEnd.
    if (state.start == start) state.state = SlotState::kEnded;
  }
  // A recording that died is worth a warning; one that ended is not.
  LogSlot(RecordingEndIsFailure(end) ? LogLevel::kWarning : LogLevel::kInfo, slot,
          "recording into " + path + " ended: " + std::string(RecordingEndText(end)));
  if (onEnd) onEnd(slot, end);
}

void Recorder::StopSlot(int slot) {
  {
    std::lock_guard lock(mutex_);
    Slot& state = SlotAt(slot);
    // A starting slot cannot be closed yet, so the stop is kept in stopWanted for StartSlot to act
    // on, and the abandon flag cuts the start's wait short.
    if (state.state == SlotState::kStarting) {
      state.stopWanted = true;
      AbandonFlag(slot).store(true);
    }
    if (state.state != SlotState::kRecording) return;
    state.state = SlotState::kStopping;
  }
  DownloaderAt(slot).Close();
}

void Recorder::StopAll() {
  std::vector<int> running;
  {
    std::lock_guard lock(mutex_);
    // stopping_ is never cleared, so every later StartSlot fails with kStopped.
    stopping_ = true;
    for (int slot = 1; slot <= poolSize_; ++slot) {
      Slot& state = SlotAt(slot);
      if (state.state == SlotState::kStarting) AbandonFlag(slot).store(true);
      if (state.state != SlotState::kRecording) continue;
      state.state = SlotState::kStopping;
      running.push_back(slot);
    }
  }
  for (const int slot : running) DownloaderAt(slot).Close();
}

}  // namespace liverec
