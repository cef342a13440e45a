// The receive path's own state, for tests to look at.
#pragma once

namespace comms_testing {
int RxErrorLogged();         // 1 once the receive callback has logged an error
void ClearRxErrorLogged();
} // namespace comms_testing
