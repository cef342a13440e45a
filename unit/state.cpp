// The program's state record, alive for the whole run. It lives with the
// device layer, which fills it, so that every program linking that layer has
// it.
#include "unit/tq7xx.h"

ComMgr comMgr{};
