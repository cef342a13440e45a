// The memory download's limits, for tests that cannot wait for the real one.
#pragma once

namespace memory_testing {
// Bytes after which a download that has not fallen quiet is given up
// (16 MiB unless set).
void SetDownloadLimit(long long bytes);
} // namespace memory_testing
