#pragma once
// The program's bridge to its user-interface thread. The implementation uses Qt;
// this header does not, so Qt-free subsystems can call it.
//
// Until a QApplication exists, "the UI thread" is the thread that first called
// into this module from main(); without an application every function degrades
// gracefully (see each contract).

#include <functional>
#include <string>

namespace liverec {

// True on the thread that runs the Qt event loop.
bool IsUiThread();

// Runs `fn` on the UI thread and waits for it to finish. On the UI thread it runs
// `fn` at once. Without a QApplication it runs `fn` on the calling thread.
void RunOnUiThreadBlocking(std::function<void()> fn);

// Queues `fn` to run on the UI thread and returns at once. Without a
// QApplication it runs `fn` on the calling thread.
void PostToUiThread(std::function<void()> fn);

// "Let pending window messages be processed": on the UI thread processes pending
// Qt events; on any other thread does nothing.
void ProcessPendingEvents();

// Waits `milliseconds`. On the UI thread it runs a nested event loop with a timer
// so the window keeps working; elsewhere it sleeps. Never spins.
void WaitWithEvents(long long milliseconds);

// Shows a message to the user and returns when it has been seen: the window's
// message box (SetMessageBox), shown on the UI thread, while one is installed and
// an application exists; else the text goes to standard error. `text` is code
// page 936. Any thread may call it; a caller on another thread blocks until the
// box closes.
void ShowMessage(const std::string& text);

// The window installs its message box here (a modal box with the caption "信息："
// and one OK button), and removes it with nullptr when it ends. This layer shows
// no widgets itself, so the command line never loads Qt's widgets.
void SetMessageBox(std::function<void(const std::string&)> box);

// Message-box hook for tests and the command line: while set, ShowMessage calls
// it instead of showing a box (on the calling thread). Pass nullptr to reset.
void SetMessageSink(std::function<void(const std::string&)> sink);

}  // namespace liverec
