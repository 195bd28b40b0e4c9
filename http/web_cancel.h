#pragma once
// The process-wide cancel flag of the web requests: the command line sets it from
// its SIGINT/SIGTERM handler so that a resolution in progress ends at once.
//
// While it is set, a WebRequest in progress ends within one round of its wait (at
// most 50 ms) with "716 请求已取消!", and every WebRequest started fails the same way
// before it touches the network. Nothing clears it but a call with false (tests).
//
// Threads: any thread, and signal handlers: both calls are lock-free atomic
// operations, async-signal-safe.

namespace liverec {

void SetWebRequestsCancelled(bool cancelled);
bool WebRequestsCancelled();

}  // namespace liverec
