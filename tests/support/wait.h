// Bounded waits for things that arrive later, and the clock they measure with.
#pragma once

#include <functional>

namespace testsupport {

// Seconds on the steady clock.
double now();
// Waits, without processing events, until done() holds or the time is up;
// returns done().
bool waitUntil(const std::function<bool()> &done, int milliseconds);
// The same, processing the Qt events of this thread meanwhile.
bool pumpUntil(const std::function<bool()> &done, int milliseconds);

}  // namespace testsupport
