// The monitoring module's own state, for tests to set up.
#pragma once

namespace monitor_testing {
// Forgets that the event log was told the machine has no sound device, as at
// start.
void ForgetSilenceReported();
} // namespace monitor_testing
