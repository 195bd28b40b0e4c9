/*
 * SIGINT and SIGTERM set the web requests' cancel flag, which StopRequested reads back for the
 * rest of the run.
 */
#include "cli/stop_signals.h"

#include <csignal>

#include "http/web_cancel.h"

namespace liverec {
namespace {

extern "C" void OnStopSignal(int) { SetWebRequestsCancelled(true); }

}  // namespace

void InstallStopSignals() {
  // Value-initialized, so sa_flags is 0 and a blocking call the signal interrupts is not
  // restarted.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return WebRequestsCancelled(); }

}  // namespace liverec
