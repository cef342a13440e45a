// The event log's own state, for tests and benchmarks to set up and look at.
#pragma once

#include <cstdint>

namespace histbuf_testing {
uint32_t &histCount();       // lines in HISTORY_LIST
int &histSaveOnClose();      // 1: CloseHistory writes "hist.dat" back
uint16_t &BLINK_REG();       // the LEDs that blink, bit 1 << kind
char *histSearchText();      // the previous search, 26 characters
uint32_t &histSearchPos();   // the line the next search starts at
} // namespace histbuf_testing
