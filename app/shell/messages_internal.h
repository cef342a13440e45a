// The messages module's own state, for tests to look at.
#pragma once

namespace messages_testing {
int IsError();               // the error state last given to SetErrorLed
void SetIsError(int state);
} // namespace messages_testing
