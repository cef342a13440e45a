// The program's shared state, alive for the whole run.
#include "tq7xx.h"

ComMgr comMgr{};
char buf[1024];

std::atomic<uint8_t> symbol_blinks{0};
std::atomic<uint8_t> button_blinks{0};
std::atomic<uint8_t> display_blinks{0};

int mainPanel = 0;
int magicmsg__ = 0;
int intro = 0;
int settingsPanel = 0;
int child = 0;

int plotTimer = 0;
int lockHandle = 0;
