#pragma once
// A wait that keeps the UI working. Any thread may call these.

namespace liverec {

// `duration` times the unit's milliseconds: unit 0 ms, 1 s, 2 min, 3 h, any other
// value is itself the multiplier. Computed in floating point and truncated; 0
// when not positive, and at most 10^12 (about 31 years).
long long DelayMilliseconds(int duration, long long unit = 0);

// Waits DelayMilliseconds(duration, unit); 0 returns at once.
// On the UI thread the window keeps working during the wait (a nested event
// loop); elsewhere the thread sleeps. Never spins. Returns true.
bool DelayWithEvents(int duration, long long unit = 0);

}  // namespace liverec
