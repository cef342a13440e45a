// The last error of the engine's user-interface calls: a code and the detail
// that GetUILErrorString adds to the code's own text.
#pragma once

#include <QString>

namespace engine::detail {

// Remembers the detail of the last failure; GetUILErrorString(code) appends
// it while `code` is the last one set.
void setLastError(int code, const QString &detail);
int fail(int code, const QString &detail);

}  // namespace engine::detail
