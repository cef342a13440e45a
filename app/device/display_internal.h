// The readings display's own state, for tests to look at.
#pragma once

namespace display_testing {
int LedPhase();              // the communication LED's blink phase
void ResetLedPhase();        // back to 0, as at start
} // namespace display_testing
