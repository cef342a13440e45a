// The engine's utility layer: waits, clocks, files, launching programs, beep.
#pragma once

#include <ctime>

#include "engine/delay.h"

// Seconds since the engine started, with sub-millisecond resolution.
double Timer(void);
// Waits until `interval` seconds after `beginTime` (a Timer() value); the
// windows go on painting meanwhile, no other callback runs. Returns at once
// when that moment has passed.
void SyncWait(double beginTime, double interval);

// The local date and time. Both return 0, or a negative code when the clock
// cannot be read. Tests can fix the clock (engine/testing.h).
int GetSystemDate(int *month, int *day, int *year);
int CVI_GetSystemTime(int *hours, int *minutes, int *seconds);
// The current calendar time, as time(); follows the same test clock.
time_t CVI_Time(void);

// The program's directory, where its panel files, sounds and manual live:
// beside the executable in the build tree, its share folder when installed.
// At most 260 bytes.
int GetProjectDir(char *directory);

// A function of one of the program's own modules (its module folder when
// installed, beside the executable in the build tree), for a part of the
// program that a start should not pay for. The module is loaded at the first
// call and stays loaded. Null when the module or the function cannot be had;
// `reason` (reasonSize bytes, may be null) then says why. A name with a
// folder in it is refused: modules come from the program's own folder only.
void *GetModuleFunction(const char *moduleName, const char *functionName, char *reason, int reasonSize);

// File helpers: 0 on success, a negative code on failure.
int CVI_CopyFile(const char *source, const char *target);
int CVI_DeleteFile(const char *path);
// Makes the folder, and its missing parents. 0 when it exists afterwards, -6
// when access was denied, another negative code otherwise (errno tells why).
int MakeDir(const char *path);
// 1 when something (a file, a folder, a link, even a dangling one) has this
// name, 0 when nothing has, negative when that cannot be told. fileSize may
// be null.
int FileExists(const char *path, long long *fileSize);
// Cuts the file to `length` bytes (or lengthens it with zeros). 0 or negative.
int SetFileLength(const char *path, long long length);
enum { ATTR_FILE_READ_ONLY = 1, ATTR_FILE_HIDDEN = 2, ATTR_FILE_SYSTEM = 4, ATTR_FILE_ARCHIVE = 8 };
// Sets the file's attributes where the platform has them; a hidden or system
// attribute has no counterpart on Linux and is accepted without effect.
int SetFileAttrs(const char *path, int readOnly, int system, int hidden, int archive);

// Starts a program without a shell: `program` and `arguments` are separate,
// each argument passed as it stands. Returns 0 or a negative code.
enum { LE_SHOWNORMAL = 1, LE_HIDE = 0 };
int LaunchExecutableEx(const char *program, const char *const *arguments, int windowState,
                       int *handle);

// Sounds the system beep.
void CVI_Beep(void);

// From now on SIGTERM, SIGHUP and SIGINT call `callback` with the signal's
// number on the main (GUI) thread, from the event loop (a popup's included),
// instead of ending the process; once it has returned, every open popup is
// closed as if cancelled. A second of these signals, while or after the first
// is handled, ends the process at once, by that signal. Call it on the main
// thread once a Qt application (a core one will do) exists. Returns 0, or -1
// when it cannot be set up.
int InstallTerminationCallback(void (*callback)(int signalNumber));

// The most iterations DerivePasswordKey does: ten times what the program
// ships with, a few seconds at worst on the GUI thread.
#define PASSWORD_KEY_MAX_ITERATIONS 1000000

// PBKDF2 with HMAC-SHA-256 of `password` (its bytes as given) and the salt
// (hexadecimal digits): one 32-byte block, written as 64 lower-case hex
// digits and a zero into keyHex. Returns 0, or -1 for a bad argument (an
// iteration count outside 1..PASSWORD_KEY_MAX_ITERATIONS among them).
int DerivePasswordKey(const char *password, const char *saltHex, int iterations, char keyHex[65]);
