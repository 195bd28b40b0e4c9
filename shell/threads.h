#pragma once
// Starting the program's threads and knowing what became of them. Any thread may
// call these, also several at once.

#include <cstdint>
#include <functional>

namespace liverec {

// Starts `procedure` on a new thread at once and returns the thread's handle: a
// positive number, unique in this run of the program, that the recording list
// shows; 0 when the thread cannot be created. `threadId`, when given, receives
// the thread's system id (its Linux TID). Arguments travel in the closure.
//
// No thread is waited for while it runs: a recording task runs until its stream or
// the program ends. Each start joins the threads whose procedures have already
// returned. The handle stays meaningful through QueryThread for the whole run.
std::int32_t StartThread(std::function<void()> procedure, std::uint32_t* threadId = nullptr);

// Waits until every thread that StartThread started has ended, its thread-exit
// clean-up included: the TLS library frees its per-thread state there, and that
// must not overlap the library's own clean-up when the program exits. Call it
// only once every procedure has returned or is returning; it blocks for as long
// as one still runs.
void JoinThreads();

enum class ThreadState { Unknown, Running, Finished };

// What became of the thread that StartThread returned `handle` for; Unknown for
// any number StartThread did not return.
ThreadState QueryThread(std::int32_t handle);

}  // namespace liverec
