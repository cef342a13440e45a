// The engine's kits: thread lock, asynchronous timer, animation and password
// controls, control centring, tones and wave playback, and the registry.
#pragma once

// ---- thread lock -------------------------------------------------------------
int CmtNewLock(const char *name, int options, int *lockHandle);
int CmtGetLock(int lockHandle);
int CmtReleaseLock(int lockHandle);
int CmtDiscardLock(int lockHandle);

// ---- asynchronous timer --------------------------------------------------------
// The callback runs on the timer's own thread, every interval while enabled.
using AsyncTimerCallbackPtr = int (*)(int reserved, int timerId, int event, void *callbackData,
                                      int eventData1, int eventData2);
enum { ASYNC_ATTR_INTERVAL = 1, ASYNC_ATTR_ENABLED = 2, ASYNC_ATTR_COUNT = 3 };
// count -1: until discarded. Returns the timer id (> 0) or a negative code.
int NewAsyncTimer(double interval, int count, int initialState, AsyncTimerCallbackPtr fn,
                  void *callbackData);
// 0 on success, non-zero on failure. Disabling (ASYNC_ATTR_ENABLED 0) from
// another thread returns once a callback that is running has returned.
int SetAsyncTimerAttribute(int timerId, int attribute, double value);
int SetAsyncTimerAttribute(int timerId, int attribute, int value);
// Stops the timer; waits until a callback that is running has returned.
int DiscardAsyncTimer(int timerId);

// ---- animation control ---------------------------------------------------------
enum { ATTR_ANIMATE_FRAME_DELAY = 1, ATTR_ANIMATE_STOP_ON_LAST = 2, ATTR_ANIMATE_RUNNING = 3 };
// Makes a picture ring play its images in turn.
int AnimateCtrl_ConvertFromPictRing(int panel, int control);
int AnimateCtrl_SetAttribute(int panel, int control, int attribute, double value);

// ---- password control ----------------------------------------------------------
enum { ATTR_PASSWORD_MAX_LENGTH = 1, ATTR_PASSWORD_MASK_CHARACTER = 2, ATTR_PASSWORD_VAL = 3 };
int PasswordCtrl_ConvertFromString(int panel, int control);
int PasswordCtrl_SetAttribute(int panel, int control, int attribute, int value);
int PasswordCtrl_GetAttribute(int panel, int control, int attribute, char *value);
int PasswordCtrl_GetAttribute(int panel, int control, int attribute, int *value);

// ---- centring ------------------------------------------------------------------
// Centres the control, label included, in the given area.
int CenterCtrl(int panel, int control, int top, int left, int height, int width);

// ---- sound ---------------------------------------------------------------------
// A tone of `hertz` on the sound device until StopPCSound. No sound device is
// not an error.
void StartPCSound(unsigned int hertz);
void StopPCSound(void);
// 1 when the machine has a sound output the tone and wave files can play on,
// 0 when they would be silent.
int SoundOutputAvailable(void);
enum { SND_SYNC = 0x0000, SND_ASYNC = 0x0001, SND_NODEFAULT = 0x0002, SND_LOOP = 0x0008,
       SND_NOSTOP = 0x0010 };
// Plays a wave file; returns 1 when playback started, 0 otherwise.
int sndPlaySound(const char *file, unsigned int flags);

// ---- registry ------------------------------------------------------------------
// Kept in a file in the registry-export text format,
// $XDG_CONFIG_HOME/tq7xx-access/registry.reg, read afresh by every call (only
// a regular file of at most 1 MiB is read: anything else is REG_ERR_BAD_FILE)
// and rewritten by every write as engine/userfile.h replaces a user's file; "HARDWARE\DEVICEMAP\SERIALCOMM" under
// HKLM is answered live from the serial-port map (value name: the device path,
// data: "COMn" as a REG_SZ) and cannot be written. The file is read line by
// line as the registry editor's format allows (dword of 1 to 8 hex digits in
// either case, blank lines, ";" comments, indentation): a value whose data
// cannot be read still counts and keeps its place, its reads fail with
// REG_ERR_WRONG_TYPE, and a rewrite keeps its line until it is written; a
// line that names no value is passed over and kept. Only a file that does
// not start as a registry export is REG_ERR_BAD_FILE.
enum { REGKEY_HKLM = 1, REGKEY_HKCU = 2 };
enum { _REG_SZ = 1, _REG_DWORD = 4, _REG_BINARY = 3 };
int RegQueryInfoOnKey(int rootKey, const char *subKey, int *subKeys, int *values,
                      int *maxSubKeyLength, int *maxValueNameLength, int *maxValueDataLength);
int RegReadULong(int rootKey, const char *subKey, const char *valueName, unsigned int *value,
                 int bigEndian);
int RegReadString(int rootKey, const char *subKey, const char *valueName, unsigned char *buffer,
                  unsigned int bufferSize, unsigned int *realSize);
int RegWriteULong(int rootKey, const char *subKey, const char *valueName, unsigned int value,
                  int bigEndian);
int RegWriteString(int rootKey, const char *subKey, const char *valueName, const char *value);
// valueNameSize and dataSize: in, the sizes of the buffers; out, the name's
// length (without its zero) and the count of data bytes (a string's zero
// included). A buffer too small fails, sets the sizes needed and leaves the
// buffers unchanged.
int RegEnumerateValue(int rootKey, const char *subKey, int index, char *valueName,
                      int *valueNameSize, unsigned char *data, unsigned int *dataSize,
                      int *type);
// Every Reg* function returns 0 on success or one of these codes. A failed read
// leaves its target unchanged (RegReadString sets *realSize to the size needed
// when the buffer is too small); a write creates the key.
enum {
    REG_ERR_NO_KEY = -5001,
    REG_ERR_NO_VALUE = -5002,
    REG_ERR_WRONG_TYPE = -5003,
    REG_ERR_BUFFER_TOO_SMALL = -5004,
    REG_ERR_BAD_ARGUMENT = -5005,
    REG_ERR_WRITE_FAILED = -5006,
    REG_ERR_READ_ONLY = -5007,
    REG_ERR_NO_MORE_VALUES = -5008,
    REG_ERR_BAD_FILE = -5009,
};
const char *GetRegErrorString(int code);
// When the registry file is not a registry export (REG_ERR_BAD_FILE), renames it to
// registry.reg.bad beside it (replacing an older one), so the next write
// starts a new file instead of failing and nothing the user had is lost.
// 0 when there was nothing to set aside or it was set aside.
int RegKeepUnreadableFile(void);
// Makes the registry file readable and writable by its owner alone (mode
// 600), creating it so when it is missing, before a secret is written to it;
// the atomic replacement keeps the mode from then on. 0 or REG_ERR_WRITE_FAILED.
int RegMakePrivate(void);
