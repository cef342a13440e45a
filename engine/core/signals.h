// The part of the signal handling that needs widgets is the UI's: it hooks
// itself in here.
#pragma once

namespace engine::detail {

// Called after the program's termination callback (the UI closes every open
// popup as if cancelled, so that the nested loops they run unwind).
void setAfterTermination(void (*afterwards)());

} // namespace engine::detail
