#include "shell/delay.h"

#include "platform/ui.h"

namespace liverec {
namespace {

// The longest wait: about 31 years, far below what a clock can add without overflow.
constexpr long long kLongestDelayMs = 1'000'000'000'000;

}  // namespace

long long DelayMilliseconds(int duration, long long unit) {
  long long multiplier = unit;
  if (unit == 0) multiplier = 1;
  if (unit == 1) multiplier = 1000;
  if (unit == 2) multiplier = 60'000;
  if (unit == 3) multiplier = 3'600'000;
  const double milliseconds = static_cast<double>(duration) * static_cast<double>(multiplier);
  if (!(milliseconds > 0)) return 0;
  return milliseconds >= kLongestDelayMs ? kLongestDelayMs : static_cast<long long>(milliseconds);
}

bool DelayWithEvents(int duration, long long unit) {
  const long long milliseconds = DelayMilliseconds(duration, unit);
  if (milliseconds > 0) WaitWithEvents(milliseconds);
  return true;
}

}  // namespace liverec
