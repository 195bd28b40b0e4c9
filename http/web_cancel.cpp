/*
 * Keeps the cancel flag in one lock-free atomic bool, which the setter stores and the getter
 * loads.
 */
#include "http/web_cancel.h"

#include <atomic>

namespace liverec {
namespace {

std::atomic<bool> cancelled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers write it");

}  // namespace

void SetWebRequestsCancelled(bool value) { cancelled.store(value); }

bool WebRequestsCancelled() { return cancelled.load(); }

}  // namespace liverec
