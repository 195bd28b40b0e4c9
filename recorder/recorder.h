#pragma once
// The recording engine: the pool of stream downloaders (as many as the run may
// record at once, fixed when the engine is made), the pool of their connections,
// and the slots (numbered 1 to the pool's size) through which recordings use them.
//
// A recording claims a slot (ClaimSlot: the lowest slot nobody holds), starts the
// slot's downloader into a file (StartSlot) and learns through the end hook it gave
// StartSlot when and why the recording ended. Its owner may start the slot again,
// into a new file (a reconnect), and gives it back when it is done with it
// (ReleaseSlot), whether its recording ran, ended or never started: at most
// PoolSize() recordings hold a slot at once, and any number may follow one another.
// StopSlot ends one recording, StopAll every one at shut-down.
//
// Threads and locks:
//  - The constructor and the destructor run on the thread that owns the recorder
//    (the UI thread), while no other thread uses it.
//  - ClaimSlot and StopAll may be called from any thread.
//  - StartSlot, StopSlot and ReleaseSlot are called by the slot's owner (the task
//    that claimed it), one call at a time per slot: nobody else can tell whether
//    the slot still belongs to the recording they mean. StartSlot blocks while the
//    stream starts (up to about 11 s).
//  - End hooks run on the receive loop that serves the connection (shared with
//    other recordings' connections), or on the thread that stopped the recording
//    (StopSlot, StopAll, or StartSlot restarting a slot).
//  - mutex_ guards the slots' states and every change of the claimed count. It is
//    never held while a downloader starts or closes or an end hook runs. An end
//    hook should only note the end and wake the slot's owner, who acts on it; it
//    must not call StartSlot or StopSlot of its own slot.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_error.h"
#include "capture/flv_downloader.h"
#include "capture/socket_client.h"

namespace liverec {

// The window's pool, and the command line's unless --max-recordings says otherwise.
inline constexpr int kPoolSize = 50;
// The most recordings a run may hold at once (--max-recordings).
inline constexpr int kMaxPoolSize = 1000;

class Recorder {
 public:
  // Called once when a recording that StartSlot started has ended, with its slot
  // and the reason (see the threads above). It may run before StartSlot returns
  // when the stream ends right after its first bytes.
  using EndHook = std::function<void(int slot, RecordingEnd end)>;

  // Creates the pools: `poolSize` downloaders (1 to kMaxPoolSize; each writing the
  // client credential files and owning its connection), then the pool of those
  // connections. `claimedSlots` is where the recorder publishes how many slots are
  // held right now (0 to the pool's size); the caller may read it at any time. The
  // recorder changes it only under its mutex and sets it to 0 here.
  explicit Recorder(std::atomic<int>& claimedSlots, int poolSize = kPoolSize);
  // Stops every recording (StopAll), then releases the downloaders and then the
  // connections, each in slot order. No StartSlot may still be running.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // How many recordings may hold a slot at once.
  int PoolSize() const { return poolSize_; }

  // Claims the lowest slot nobody holds; 0 when all PoolSize() are held.
  int ClaimSlot();
  // Gives a held slot back for the next claim. A recording still running on it is
  // stopped first (its hook says kStopped). Nothing for a slot nobody holds.
  void ReleaseSlot(int slot);

  // True when the slot's downloader can load the TLS libraries.
  bool CheckTlsFiles(int slot) const;

  // Starts the slot's downloader on `url`, recording into `path` (created or
  // emptied), with `options` (the stall limit, split limits and the part hook,
  // capture/flv_downloader.h). kOk once the stream has been
  // recognised; `onEnd` is then called once when that recording ends. Otherwise the downloader's reason (nothing is left
  // open, a file the downloader created is deleted, `onEnd` is never called), or
  // kStopped when StopAll has run or the slot is being stopped. A recording the
  // slot still runs is stopped first (its own hook says kStopped). A stop that
  // comes while the start waits for the stream's answer ends that wait at once
  // (kStopped); one that comes after the stream was recognised stops it as soon as
  // it has started (kOk, then its hook says kStopped).
  CaptureError StartSlot(int slot, const std::string& url, const std::string& path, EndHook onEnd,
                         const StreamOptions& options = {});

  // Ends the slot's recording (its hook says kStopped before this returns); a slot
  // still starting is stopped as soon as it has started. Otherwise nothing.
  void StopSlot(int slot);

  // Shut-down: ends every running recording (each hook says kStopped) and makes
  // every later or unfinished StartSlot stop what it starts. Idempotent.
  void StopAll();

 private:
  enum class SlotState {
    kIdle,       // never started, or its start failed
    kStarting,   // StartSlot runs
    kRecording,  // started and not ended
    kStopping,   // StopSlot or StopAll is closing it
    kEnded,      // the recording has ended (its hook has been called or is running)
  };
  struct Slot {
    bool held = false;            // claimed and not released
    SlotState state = SlotState::kIdle;
    std::uint64_t start = 0;      // counts StartSlot calls: a late end of an earlier
                                  // recording must not change a later one's state
    bool stopWanted = false;      // StopSlot came while the slot was starting
  };

  void SlotEnded(int slot, std::uint64_t start, const std::string& path, RecordingEnd end, const EndHook& onEnd);
  Slot& SlotAt(int slot) { return slots_[static_cast<std::size_t>(slot - 1)]; }
  std::atomic<bool>& AbandonFlag(int slot) { return abandonStart_[static_cast<std::size_t>(slot - 1)]; }
  FlvDownloader& DownloaderAt(int slot) const { return *downloaders_[static_cast<std::size_t>(slot - 1)]; }

  const int poolSize_;
  // Filled by the constructor, emptied by the destructor; the pointers do not change
  // in between, so any thread may follow them.
  std::vector<std::unique_ptr<FlvDownloader>> downloaders_;
  // Each downloader's own connection, for the log.
  std::vector<std::shared_ptr<SocketClient>> clients_;

  std::atomic<int>& claimedSlots_;  // the count of held slots; changed under mutex_

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<Slot> slots_;
  bool stopping_ = false;
  // Each slot's StreamOptions::abandon_start: cleared when its start begins and set
  // by a stop that finds it starting, both under mutex_; read by the downloader's
  // Start without a lock.
  // Sized by the constructor and never resized.
  std::unique_ptr<std::atomic<bool>[]> abandonStart_;
};

}  // namespace liverec
