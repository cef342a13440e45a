// The program's state record, alive for the whole run.
#include "tq7xx.h"

ComMgr comMgr{};
