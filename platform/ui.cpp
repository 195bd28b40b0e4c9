#include "platform/ui.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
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

std::mutex sinkMutex;
std::function<void(const std::string&)> messageSink;  // guarded by sinkMutex

QString FromAnsi(const std::string& text) {
  const std::u16string utf16 = AnsiToUtf16(text);
  return QString::fromUtf16(utf16.data(), static_cast<qsizetype>(utf16.size()));
}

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
  // If the application ends before the call is delivered, Qt destroys the queued
  // call and releases this thread without running `fn`.
  QMetaObject::invokeMethod(app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void PostToUiThread(std::function<void()> fn) {
  QCoreApplication* app = Application();
  if (app == nullptr) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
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
  {
    std::lock_guard<std::mutex> lock(sinkMutex);
    sink = messageSink;
  }
  if (sink) {
    sink(text);
    return;
  }
  if (qobject_cast<QApplication*>(Application()) == nullptr) {
    const std::string utf8 = Utf16ToUtf8(AnsiToUtf16(text));
    std::fprintf(stderr, "信息：%s\n", utf8.c_str());
    return;
  }
  RunOnUiThreadBlocking([&text] {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息："), FromAnsi(text), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
  });
}

void SetMessageSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  messageSink = std::move(sink);
}

}  // namespace liverec
