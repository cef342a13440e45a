// The engine's file layer. Text files (VAL_ASCII) are written with CR LF line
// ends, as the files the program exchanges have always had them, and read
// accepting CR LF or LF. Binary files are byte for byte.
#pragma once

enum { VAL_READ_WRITE = 0, VAL_READ_ONLY = 1, VAL_WRITE_ONLY = 2 };
enum { VAL_TRUNCATE = 0, VAL_APPEND = 1, VAL_OPEN_AS_IS = 2 };
enum { VAL_BINARY = 0, VAL_ASCII = 1 };
enum { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// Error codes of the file layer (GetFmtIOError).
enum {
    FMTIO_NO_ERROR = 0,
    FMTIO_OPEN_FAILED = -1,
    FMTIO_READ_FAILED = -2,
    FMTIO_WRITE_FAILED = -3,
    FMTIO_BAD_HANDLE = -4,
    FMTIO_NOT_FOUND = -5,
    FMTIO_ACCESS_DENIED = -6,
    FMTIO_DISK_FULL = -7,
    FMTIO_SEEK_FAILED = -8,
    FMTIO_TOO_MANY_FILES = -9,
};

// Opens a file; a missing file is created unless the mode is VAL_READ_ONLY.
// A file opened to read what it holds (VAL_READ_ONLY, or VAL_READ_WRITE
// without VAL_TRUNCATE) must be a regular file: anything else (a device, a
// FIFO, a folder) fails with FMTIO_ACCESS_DENIED. Nothing blocks the open.
// Returns a handle (> 0) or -1; GetFmtIOError() then tells why.
int CVI_OpenFile(const char *path, int readWrite, int action, int fileType);
int CVI_CloseFile(int handle);
// Reads one line without its line end; at most maxBytes characters are kept
// and the rest of the line is skipped. Returns the count kept, -1 at the end
// of the file, -2 on an error. The buffer is zero-terminated.
int ReadLine(int handle, char *buffer, int maxBytes);
// Writes count bytes (-1: up to the zero) and a line end. On a file opened
// with CVI_OpenFile the line reaches the kernel, in one write, before the call
// returns (so a crash of the program loses none of it); it reaches the disk
// itself only with SyncFileToDisk. A write that fails (a full disk) leaves
// none of its bytes in a regular file: what fitted is cut off again, so a
// file appended to holds whole lines and the next write starts a line.
int WriteLine(int handle, const char *buffer, int count);
int CVI_WriteFile(int handle, const char *buffer, int count);
// Waits until what was written to the file is on the disk (fdatasync): a
// power cut cannot take it any more. Costs milliseconds, more on a busy disk.
// Returns 0 or a negative FMTIO_* code.
int SyncFileToDisk(int handle);
int CVI_ReadFile(int handle, char *buffer, int count);
// Returns the new position, or a negative code.
long SetFilePtr(int handle, long offset, int origin);
int GetFmtIOError(void);
const char *GetFmtIOErrorString(int code);
// Index of `pattern` in buffer[start, start+count), -1 if absent.
int FindPattern(const char *buffer, int start, int count, const char *pattern,
                int caseSensitive, int fromRight);

// Opens a handle whose writes make the new content of the whole file `path`.
// Nothing reaches `path` until CVI_CloseFile, which then replaces it in one
// step (engine/userfile.h: the old file or the new one, never half of each;
// mode kept; a link written through) and returns 0, or a negative FMTIO_*
// code with the file left as it was. A failed write on the handle makes the
// close fail too, without touching the file.
int OpenFileForReplace(const char *path, int fileType);
