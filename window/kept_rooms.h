#pragma once
// The rooms the user waits for in the window (等待开播并自动录制? -> Yes), kept in
// the room store (store/), so that they come back as waiting rows at the next
// start. The window records the store's monitored rooms only while it holds the
// store's recording lock; while `liverec serve` holds it, serve records them and
// a room the user waits for goes to the store for serve to pick up. A store that
// cannot be opened leaves the window as it was without one: its waiting rows
// last for the session. Either is said once, in the window's status line.
//
// 停止录制 (or Delete) on a kept room's row stops monitoring the room
// (Store::SetMonitored false): the room stays in the store with its facts and
// its recordings' history, and is not restored again; a later Yes monitors it
// again.
//
// Threads: created, called and destroyed on the UI thread. Every store call runs
// on the worker's thread (SerialWorker), in order, so the UI thread never waits
// for the database; `store_` and `lock_` are used only there (and destroyed after
// the worker has ended). What the calls find comes back to the UI thread
// (PostToUiThread), which alone reads and writes `keeping_` and `watched_`.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "store/open_store.h"
#include "window/main_window.h"
#include "window/serial_worker.h"

namespace liverec {

class RecordingView;

class KeptRooms : public QObject {
 public:
  // What becomes of the rooms the user waits for.
  enum class Keeping {
    kOpening,            // the store is being opened
    kKept,               // kept in the store, which this window records
    kRecordedByService,  // kept in the store, which another program records
    kNotKept,            // the store cannot be opened: waiting rows last for the session
  };

  // Opens the store that `storeUrl` names ("" the default; OpenStore) on the
  // worker and takes its recording lock; with the lock, every monitored room of
  // the store comes back as a waiting row through `view` (WaitMode::kMonitor).
  // `window` and `view` must outlive this object.
  KeptRooms(MainWindow& window, RecordingView& view, std::string storeUrl);
  ~KeptRooms() override;

  Keeping keeping() const { return keeping_; }

  // The user chose to wait for `link` (code page 936): it is added to the store
  // (or monitored again). true when the window is to wait for it itself, false
  // when another program records the store's rooms and will record this one.
  bool Keep(const std::string& link);

  // The waiting task of thread `threadHandle` (the row's 线程ID) watches `link`,
  // a kept room.
  void Watch(const std::string& threadHandle, const std::string& link);

  // The user stopped the task of thread `threadHandle`; a kept room's row then
  // stops monitoring its room.
  void Stopped(const std::string& threadHandle);

  // Runs the store calls still queued and ends the worker; afterwards nothing
  // reaches the store. The recording lock stays held until destruction, so that
  // no other program starts recording the rooms while the window ends its own.
  void FinishStoreCalls();

 private:
  // Worker thread; `self` was made on the UI thread, which alone reads it.
  void Open(const std::string& storeUrl, const QPointer<KeptRooms>& self);

  // Queues `job` on the worker, unless the store calls have been finished.
  void OnWorker(std::function<void()> job);

  MainWindow& window_;
  RecordingView& view_;
  Keeping keeping_ = Keeping::kOpening;             // UI thread
  std::map<std::string, std::string> watched_;      // UI thread: thread handle -> link (UTF-8)
  std::unique_ptr<Store> store_;                    // worker thread
  std::unique_ptr<RecordingLock> lock_;             // worker thread
  std::unique_ptr<SerialWorker> worker_;            // last: ends before the store
};

}  // namespace liverec
