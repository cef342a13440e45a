// The event log: one coloured, time-stamped line per event in HISTORY_LIST,
// kept in "hist.dat" between runs, searchable and printable. The module owns
// PNL_HISTORY, its list and "hist.dat".
#pragma once

// PNL_HISTORY: StartUp loads it, CloseHistory discards it and sets it back to
// 0, which tells SendStat there is nowhere to log.
extern int historyHandle;

int InitHistoryViewer(int saveOnClose, int timerOn);
void SendStat(int kind, const char *text, int value, int blink);
void SendTextFile(int kind, const char *fileName);
void ShowHistoryPanel(void);
void DisableHistTimer(void);
// Writes "hist.dat" back (or deletes it) and discards the panel. Returns 0, or
// the negative FMTIO_* code that kept the log from being saved
// (GetFmtIOErrorString tells why).
int CloseHistory(void);
int IsHistErrStat(void);
void ClearHistErrStat(void);

// Writes the printout of the log (header, then every line without its colour
// code) to an open text file. Returns 0, or -1 when a write fails
// (GetFmtIOError tells why). PrintHistory prints what this writes.
int WriteHistPrintout(int file);

// Panel callbacks (also declared in the generated history_uir.h):
// HideHistory, StatusCenterTimer, FindInHistory, EraseHistory, MsgBoxEvents, PrintHistory.
