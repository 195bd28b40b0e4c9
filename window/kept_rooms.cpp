/*
 * Mirrors the rooms the user waits for into the room store, doing every store call on a
 * SerialWorker and handing the outcome back to the UI thread. The constructor queues Open, which
 * opens the store, takes its recording lock and reads the monitored rooms. It then posts the
 * resulting Keeping state, and for kKept a waiting task per monitored room, each recorded in
 * watched_ by thread handle. Keep queues an add or re-monitor, while Watch and Stopped track rows
 * so that stopping a kept room's row queues StopMonitoring. Each posted UI job checks its QPointer
 * `self` first, so a result that arrives after this object is gone does nothing.
 */
#include "window/kept_rooms.h"

#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/ui.h"
#include "shell/recording.h"

namespace liverec {
namespace {

// Why a restored room's row waits, for the views that say it (UTF-8).
constexpr char kRestoredWhy[] = "kept in the room store";

QString Utf8Text(const std::string& text) { return QString::fromStdString(text); }

// Adds `link` to the store, or monitors it again when it is there already; the
// reason when that fails, else "".
std::string AddOrMonitor(Store& store, const std::string& link) {
  // Only a room that already existed is set monitored again; a freshly added room is left as
  // AddRoom made it.
  const StoreResult<AddedRoom> added = store.AddRoom(link, RoomOptions{});
  if (!added.ok()) return added.error;
  if (!added.value->existed) return {};
  const StoreResult<bool> monitored = store.SetMonitored(added.value->id, true);
  return monitored.ok() ? std::string() : monitored.error;
}

// Stops monitoring the room of `link`; the reason when that fails, else "".
std::string StopMonitoring(Store& store, const std::string& link) {
  const StoreResult<std::optional<Room>> room = store.FindRoomByLink(link);
  if (!room.ok()) return room.error;
  // No room for the link counts as success, since there is nothing left to stop monitoring.
  if (!room.value->has_value()) return {};  // removed meanwhile (rooms remove, the API)
  const StoreResult<bool> changed = store.SetMonitored((*room.value)->id, false);
  return changed.ok() ? std::string() : changed.error;
}

}  // namespace

KeptRooms::KeptRooms(MainWindow& window, RecordingView& view, std::string storeUrl)
    : window_(window), view_(view), worker_(std::make_unique<SerialWorker>()) {
  // `self` is made here on the UI thread so that the results Open posts back can tell whether this
  // object still lives.
  OnWorker([this, self = QPointer<KeptRooms>(this), url = std::move(storeUrl)] { Open(url, self); });
}

// Resetting the worker runs the queued jobs and joins its thread while store_ and lock_ still
// exist; they are destroyed only afterwards, with the other members.
KeptRooms::~KeptRooms() { FinishStoreCalls(); }

void KeptRooms::OnWorker(std::function<void()> job) {
  // Once FinishStoreCalls has run, worker_ is null and the job is dropped without running.
  if (worker_ != nullptr) worker_->Post(std::move(job));
}

void KeptRooms::FinishStoreCalls() { worker_.reset(); }

void KeptRooms::Open(const std::string& storeUrl, const QPointer<KeptRooms>& self) {
  std::string error;
  store_ = OpenStore(storeUrl, &error);
  if (store_ == nullptr) {
    PostToUiThread([self, error] {
      if (!self) return;
      self->keeping_ = Keeping::kNotKept;
      self->window_.ShowNotice(QStringLiteral("等待开播的房间不会保存：") + Utf8Text(error));
    });
    return;
  }
  // When the lock fails, store_ stays open, so Keep can still add rooms for the program that holds
  // the lock.
  lock_ = LockStoreForRecording(storeUrl, &error);
  if (lock_ == nullptr) {
    PostToUiThread([self, error] {
      if (!self) return;
      self->keeping_ = Keeping::kRecordedByService;
      self->window_.ShowNotice(QStringLiteral("已保存的房间由另一个程序录制，本窗口不录制它们：") + Utf8Text(error));
    });
    return;
  }
  // A failed read still ends in kKept, with no rows restored and the error shown.
  const StoreResult<std::vector<Room>> rooms = store_->Rooms();
  std::vector<std::string> links;
  if (rooms.ok()) {
    for (const Room& room : *rooms.value) {
      if (room.monitored) links.push_back(room.link);
    }
  }
  PostToUiThread([self, links, error = rooms.ok() ? std::string() : rooms.error] {
    if (!self) return;
    self->keeping_ = Keeping::kKept;
    if (!error.empty()) self->window_.ShowNotice(QStringLiteral("无法读取已保存的房间：") + Utf8Text(error));
    TaskOptions options = DefaultTaskOptions();
    options.wait = WaitMode::kMonitor;
    for (const std::string& link : links) {
      // A handle of 0 records nothing; any other handle is keyed by its decimal text, so Stopped
      // can find the link by the same string.
      const std::int32_t handle = StartWaitingTask(Utf8ToAnsi(link), kRestoredWhy, self->view_, options);
      if (handle != 0) self->watched_[std::to_string(handle)] = link;
    }
  });
}

bool KeptRooms::Keep(const std::string& link) {
  // While the store is still opening, keeping_ is kOpening, so this queues the job behind Open and
  // returns true: the window waits itself.
  if (keeping_ == Keeping::kNotKept) return true;
  const bool byService = keeping_ == Keeping::kRecordedByService;
  // The link is turned into UTF-8 here on the UI thread, the form the store and watched_ use.
  OnWorker([this, self = QPointer<KeptRooms>(this), link = AnsiToUtf8(link), byService] {
    if (store_ == nullptr) return;  // the store could not be opened, which the window has said
    const std::string error = AddOrMonitor(*store_, link);
    // Success is only reported when another program records the room; a failure is always
    // reported.
    if (error.empty() && !byService) return;
    PostToUiThread([self, link, error] {
      if (!self) return;
      self->window_.ShowNotice(error.empty()
                                   ? QStringLiteral("已保存，由录制已保存房间的程序录制：") + Utf8Text(link)
                                   : QStringLiteral("房间未保存：") + Utf8Text(error));
    });
  });
  return !byService;
}

void KeptRooms::Watch(const std::string& threadHandle, const std::string& link) {
  // A handle already present has its link replaced.
  watched_[threadHandle] = AnsiToUtf8(link);
}

void KeptRooms::Stopped(const std::string& threadHandle) {
  const auto watched = watched_.find(threadHandle);
  // Rows whose rooms are not kept are not in watched_ and are ignored.
  if (watched == watched_.end()) return;
  std::string link = std::move(watched->second);
  // The entry is erased before the job is queued, so a second Stopped for the same handle does
  // nothing.
  watched_.erase(watched);
  OnWorker([this, self = QPointer<KeptRooms>(this), link = std::move(link)] {
    if (store_ == nullptr) return;
    const std::string error = StopMonitoring(*store_, link);
    if (error.empty()) return;
    PostToUiThread([self, error] {
      if (self) self->window_.ShowNotice(QStringLiteral("房间仍会在下次启动时恢复：") + Utf8Text(error));
    });
  });
}

}  // namespace liverec
