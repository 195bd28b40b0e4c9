#include "platform/ui.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/codepage.h"

namespace liverec {
namespace {

// The thread that first called into this module: the UI thread until a
// QCoreApplication exists. Set once, read-only afterwards.
std::thread::id FirstCallerThread() {
  static const std::thread::id first = std::this_thread::get_id();
  return first;
}

// The application object, or null. It is created and destroyed on the UI thread
// while no other thread calls into this module.
QCoreApplication* Application() {
  FirstCallerThread();
  return QCoreApplication::instance();
}

// Signalled once a blocking call has run on the UI thread, or has been dropped
// because the application ended first.
class Completion {
 public:
  void Signal() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;  // guarded by mutex_
};

struct UiCall {
  std::function<void()> fn;
  std::shared_ptr<Completion> completion;  // null for posted calls
};

class UiCallQueue;
UiCallQueue& Calls();

// Calls waiting for the UI thread. The calls themselves travel through this queue
// under its own mutex, and Qt's event queue only carries a "run the next call"
// event: so the hand-over from the calling thread to the UI thread (and back, for
// blocking calls) is ordered by a lock that ThreadSanitizer sees, which Qt's own
// locks inside its uninstrumented libraries are not.
//
// The "run the next call" event is a slot object that the posting thread
// allocates and the UI thread reads and frees. Two things keep that hand-over
// ordered too: the slot is a captureless lambda, so running it reads nothing the
// poster wrote, and it is posted while mutex_ is held, so the UI thread, which
// takes mutex_ in RunNext before Qt frees the slot, always comes after the post.
class UiCallQueue {
 public:
  // Any thread. Queues `call` and asks the UI thread to run it.
  void Post(QCoreApplication* app, UiCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (watchedApp_ != app) {
      // Calls still queued when the application goes are dropped, which
      // releases their blocking callers.
      QObject::connect(app, &QObject::destroyed, [] { Calls().DropAll(); });
      watchedApp_ = app;
    }
    calls_.push_back(std::move(call));
    // Qt's posting takes only Qt's own locks, and the UI thread never holds one
    // of those while it waits for mutex_, so posting under mutex_ cannot deadlock.
    QMetaObject::invokeMethod(app, [] { Calls().RunNext(); }, Qt::QueuedConnection);
  }

 private:
  // UI thread: runs the oldest queued call.
  void RunNext() {
    UiCall call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (calls_.empty()) return;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call.fn();
    if (call.completion) call.completion->Signal();
  }

  void DropAll() {
    std::deque<UiCall> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped.swap(calls_);
      watchedApp_ = nullptr;
    }
    for (UiCall& call : dropped) {
      if (call.completion) call.completion->Signal();
    }
  }

  std::mutex mutex_;
  std::deque<UiCall> calls_;                 // guarded by mutex_
  const QCoreApplication* watchedApp_ = nullptr;  // guarded by mutex_
};

UiCallQueue& Calls() {
  static UiCallQueue* queue = new UiCallQueue;  // never destroyed: threads may post at exit
  return *queue;
}

std::mutex sinkMutex;
std::function<void(const std::string&)> messageSink;  // guarded by sinkMutex
std::function<void(const std::string&)> messageBox;   // guarded by sinkMutex

}  // namespace

bool IsUiThread() {
  if (QCoreApplication* app = Application()) return QThread::currentThread() == app->thread();
  return std::this_thread::get_id() == FirstCallerThread();
}

void RunOnUiThreadBlocking(std::function<void()> fn) {
  QCoreApplication* app = Application();
  if (app == nullptr || IsUiThread()) {
    fn();
    return;
  }
  auto completion = std::make_shared<Completion>();
  Calls().Post(app, UiCall{std::move(fn), completion});
  completion->Wait();
}

void PostToUiThread(std::function<void()> fn) {
  QCoreApplication* app = Application();
  if (app == nullptr) {
    fn();
    return;
  }
  Calls().Post(app, UiCall{std::move(fn), nullptr});
}

void ProcessPendingEvents() {
  if (Application() != nullptr && IsUiThread()) QCoreApplication::processEvents();
}

void WaitWithEvents(long long milliseconds) {
  if (Application() == nullptr || !IsUiThread()) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return;
  }
  if (milliseconds <= 0) {
    QCoreApplication::processEvents();
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  for (;;) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return;
    timer.start(static_cast<int>(std::min<long long>(remaining.count(), INT_MAX)));
    loop.exec();
    // A loop that ended with its timer still running was ended by the
    // application quitting: return so the caller can wind down with it.
    if (timer.isActive()) return;
  }
}

void ShowMessage(const std::string& text) {
  std::function<void(const std::string&)> sink;
  std::function<void(const std::string&)> box;
  {
    std::lock_guard<std::mutex> lock(sinkMutex);
    sink = messageSink;
    box = messageBox;
  }
  if (sink) {
    sink(text);
    return;
  }
  if (!box || Application() == nullptr) {
    const std::string utf8 = AnsiToUtf8(text);
    std::fprintf(stderr, "信息：%s\n", utf8.c_str());
    return;
  }
  RunOnUiThreadBlocking([&box, &text] { box(text); });
}

void SetMessageSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  messageSink = std::move(sink);
}

void SetMessageBox(std::function<void(const std::string&)> box) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  messageBox = std::move(box);
}

}  // namespace liverec
