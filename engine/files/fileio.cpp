/*
 * Gives the program integer file handles over C stdio streams, kept in one map behind one mutex,
 * with a per-thread last-error code that each call sets. A handle either wraps a file on disk,
 * flushed to the kernel after every write, or collects its writes in memory for userfile::Replace
 * to put in place at close. Text mode writes each LF as CR LF and reads CR LF back as LF. Reads
 * and writes check the handle's rights, then let prepare handle a change of direction; a failed
 * write to a regular file is cut back to where it began.
 */
#include "engine/fileio.h"

#include "files/userfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <stdio_ext.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts handles, not descriptors: disk and replacing handles both count.
constexpr int kMaxOpenFiles = 256;

// One open handle: its stream, the rights and mode it was opened with, and the state the calls
// below keep between them.
struct OpenFile {
    FILE *stream = nullptr;
    bool text = false;
    bool canRead = false;
    bool canWrite = false;
    // C streams need a seek between a write and a following read (and back).
    enum class LastOp { None, Read, Write } lastOp = LastOp::None;
    // A replacing handle writes into memory and puts it in place at close,
    // unless a write failed: its content would be cut short.
    std::string replaceTarget;
    int writeError = 0;  // errno of a failed write
    // Each write of a file on disk reaches the kernel before the call
    // returns: a crash or kill must not take the last lines with it.
    bool writeThrough = false;
    // The buffer that open_memstream owns and grows for a replacing handle; CVI_CloseFile frees
    // it.
    char *memory = nullptr;
    size_t memorySize = 0;
};

std::mutex g_lock;
// Entries are held by unique_ptr, so a pointer from lookup stays valid while other entries are
// added or erased, as long as g_lock is held.
std::map<int, std::unique_ptr<OpenFile>> g_files;
// Handles are positive and handed out in rising order; addFile skips a number still in use.
int g_nextHandle = 1;
// Each thread reads the error of its own last call through GetFmtIOError.
thread_local int t_lastError = FMTIO_NO_ERROR;

int setError(int code)
{
    // Returns the code as well, so a call can end with return setError(...); the comma form
    // returns -1 instead.
    t_lastError = code;
    return code;
}

int errorFromErrno(int err, int fallback)
{
    // Anything not listed gets the caller's fallback: ENOSPC gives FMTIO_DISK_FULL, while EIO on a
    // write gives FMTIO_WRITE_FAILED.
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return FMTIO_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EINVAL:  // not a regular file
        return FMTIO_ACCESS_DENIED;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
        return FMTIO_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return FMTIO_TOO_MANY_FILES;
    default:
        return fallback;
    }
}

// The caller holds g_lock while it uses the returned pointer.
OpenFile *lookup(int handle)
{
    auto it = g_files.find(handle);
    return it == g_files.end() ? nullptr : it->second.get();
}

bool prepare(OpenFile *f, OpenFile::LastOp op)
{
    // A seek to the current position is what C requires between a write and a read; it is done
    // only when the direction changes, so a run of reads or of writes costs nothing.
    if (f->lastOp != OpenFile::LastOp::None && f->lastOp != op) {
        if (std::fseek(f->stream, 0, SEEK_CUR) != 0)
            return false;
    }
    f->lastOp = op;
    return true;
}

// Writes the bytes; in text mode every line feed goes out as CR LF.
bool writeBytes(OpenFile *f, const char *data, size_t count)
{
    // Binary mode writes the bytes unchanged.
    if (!f->text)
        return std::fwrite(data, 1, count, f->stream) == count;
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        if (data[i] != '\n')
            continue;
        // The text "a\nb" goes out as "a", "\r\n" and "b": each stretch between line feeds is one
        // fwrite.
        if (i > start && std::fwrite(data + start, 1, i - start, f->stream) != i - start)
            return false;
        if (std::fwrite("\r\n", 1, 2, f->stream) != 2)
            return false;
        start = i + 1;
    }
    if (count > start && std::fwrite(data + start, 1, count - start, f->stream) != count - start)
        return false;
    return true;
}

// The caller holds g_lock.
int addFile(std::unique_ptr<OpenFile> file)
{
    // Steps past numbers still held by open handles, so a handle is never given to two open files.
    while (g_files.count(g_nextHandle) || g_nextHandle <= 0)
        g_nextHandle = g_nextHandle <= 0 ? 1 : g_nextHandle + 1;
    int handle = g_nextHandle++;
    g_files.emplace(handle, std::move(file));
    setError(FMTIO_NO_ERROR);
    return handle;
}

// The caller holds g_lock.
bool handOver(OpenFile *f)
{
    // Only write-through handles are flushed here, so a replacing handle keeps its bytes in memory
    // until close.
    return !f->writeThrough || std::fflush(f->stream) == 0;
}

int writeFailure(OpenFile *f)
{
    // An errno of 0 still records EIO. The stream's error flag is cleared so that later calls can
    // go on; writeError makes a replacing close fail instead of putting short content in place.
    int err = errno;
    f->writeError = err ? err : EIO;
    std::clearerr(f->stream);
    return setError(errorFromErrno(err, FMTIO_WRITE_FAILED));
}

// Where a file written through stood before a write: a write the disk cut
// short is taken back to it, so a file that is appended to holds whole lines
// only and the next line, once there is room, starts on a line of its own.
struct WriteMark {
    off_t size = -1;
    off_t position = -1;
};

// The caller holds g_lock. A write-through stream has nothing buffered here.
WriteMark markBeforeWrite(OpenFile *f)
{
    WriteMark mark;
    // The mark stays -1, meaning nothing to take back, for memory streams and for pipes, devices
    // and other files that are not regular.
    if (!f->writeThrough)
        return mark;
    struct stat st {};
    const int fd = ::fileno(f->stream);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return mark;
    mark.size = st.st_size;
    mark.position = std::ftell(f->stream);
    return mark;
}

// A failed write leaves the part that fitted in the file and the rest in the
// stream's buffer, to go out with the next write: both are dropped.
int takeBackWrite(OpenFile *f, const WriteMark &mark)
{
    const int err = errno;
    // __fpurge drops the buffered rest of the failed write so that it cannot go out with the next
    // one.
    if (f->writeThrough)
        __fpurge(f->stream);
    if (mark.size >= 0) {
        const int fd = ::fileno(f->stream);
        struct stat st {};
        // The file is cut back only if it grew: 100 bytes before and 130 after a short write of a
        // 60-byte line go back to 100.
        if (::fstat(fd, &st) == 0 && st.st_size > mark.size)
            (void)::ftruncate(fd, mark.size);
        // lastOp is reset because the seek already satisfies the direction rule for the next read
        // or write.
        std::fseek(f->stream, std::min(mark.position, mark.size), SEEK_SET);
        f->lastOp = OpenFile::LastOp::None;
    }
    // errno is restored after fstat, ftruncate and fseek, so the error reported is the write's
    // own.
    errno = err;
    return writeFailure(f);
}

}  // namespace

int CVI_OpenFile(const char *path, int readWrite, int action, int fileType)
{
    // The comma form sets the error and returns -1.
    if (!path || !*path)
        return setError(FMTIO_OPEN_FAILED), -1;

    int flags = 0;
    const char *mode = "rb";
    switch (readWrite) {
    case VAL_READ_ONLY:
        flags = O_RDONLY;
        mode = "rb";
        break;
    case VAL_WRITE_ONLY:
        flags = O_WRONLY | O_CREAT;
        mode = "wb";
        break;
    case VAL_READ_WRITE:
        flags = O_RDWR | O_CREAT;
        mode = "r+b";
        break;
    default:
        return setError(FMTIO_OPEN_FAILED), -1;
    }
    // action matters only for writing opens; without truncate or append, writing starts at the
    // beginning and keeps the rest, because fdopen's "wb" does not truncate.
    if (readWrite != VAL_READ_ONLY) {
        if (action == VAL_TRUNCATE)
            flags |= O_TRUNC;
        else if (action == VAL_APPEND) {
            flags |= O_APPEND;
            // "a+b" lets a read/write handle read anywhere, while every write goes to the end.
            mode = readWrite == VAL_WRITE_ONLY ? "ab" : "a+b";
        }
    }

    std::lock_guard guard(g_lock);
    // Checked under the lock, so two threads cannot both take the last free handle.
    if (g_files.size() >= static_cast<size_t>(kMaxOpenFiles))
        return setError(FMTIO_TOO_MANY_FILES), -1;

    int fd = -1;
    // Only what a file already holds is a user's content to be read; a
    // truncating open reads back no more than it wrote itself.
    const bool readsContent =
        readWrite == VAL_READ_ONLY || (readWrite == VAL_READ_WRITE && action != VAL_TRUNCATE);
    // Read-only opens and read/write opens without truncate go through userfile::OpenRegular;
    // write-only and truncating opens take the plain open below.
    if (!readsContent) {
        // Not blocking on a FIFO that nobody reads; a device may be written.
        fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            return setError(FMTIO_ACCESS_DENIED), -1;
        }
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        fd = userfile::OpenRegular(path, flags);
    }
    if (fd < 0)
        return setError(errorFromErrno(errno, FMTIO_OPEN_FAILED)), -1;
    // fdopen takes over the descriptor on success; on failure it is closed here.
    FILE *stream = ::fdopen(fd, mode);
    if (!stream) {
        int err = errno;
        ::close(fd);
        return setError(errorFromErrno(err, FMTIO_OPEN_FAILED)), -1;
    }

    auto file = std::make_unique<OpenFile>();
    file->stream = stream;
    file->text = fileType == VAL_ASCII;
    file->canRead = readWrite != VAL_WRITE_ONLY;
    file->canWrite = readWrite != VAL_READ_ONLY;
    // Every writable handle from this function is write-through; only replacing handles buffer.
    file->writeThrough = file->canWrite;
    return addFile(std::move(file));
}

int OpenFileForReplace(const char *path, int fileType)
{
    if (!path || !*path)
        return setError(FMTIO_OPEN_FAILED), -1;
    std::lock_guard guard(g_lock);
    if (g_files.size() >= static_cast<size_t>(kMaxOpenFiles))
        return setError(FMTIO_TOO_MANY_FILES), -1;
    auto file = std::make_unique<OpenFile>();
    // Nothing at path is touched here; writes go into memory until CVI_CloseFile.
    file->stream = ::open_memstream(&file->memory, &file->memorySize);
    if (!file->stream)
        return setError(errorFromErrno(errno, FMTIO_OPEN_FAILED)), -1;
    file->text = fileType == VAL_ASCII;
    file->canWrite = true;
    // A non-empty replaceTarget marks a replacing handle, and an empty path was refused above.
    file->replaceTarget = path;
    return addFile(std::move(file));
}

int CVI_CloseFile(int handle)
{
    std::unique_ptr<OpenFile> file;
    {
        std::lock_guard guard(g_lock);
        auto it = g_files.find(handle);
        if (it == g_files.end())
            return setError(FMTIO_BAD_HANDLE);
        // The entry is taken out under the lock and closed outside it, so a slow flush does not
        // hold up other handles; the handle is gone even if the close fails.
        file = std::move(it->second);
        g_files.erase(it);
    }
    // Buffered bytes reach the disk here, so a full disk shows up now.
    errno = 0;
    bool failed = std::ferror(file->stream) != 0;
    if (std::fflush(file->stream) != 0)
        failed = true;
    int err = errno;
    // fclose runs in every case so that the descriptor is released; its errno is reported only if
    // nothing failed before it.
    if (std::fclose(file->stream) != 0 && !failed) {
        failed = true;
        err = errno;
    }
    if (!file->replaceTarget.empty()) {
        // Freed however the close ends; fclose has already set memory and memorySize to their
        // final values.
        std::unique_ptr<char, decltype(&std::free)> memory(file->memory, &std::free);
        // A write that failed earlier means the content would be cut short, so the target is left
        // as it was.
        if (!failed && file->writeError) {
            failed = true;
            err = file->writeError;
        }
        if (!failed) {
            // Replace returns 0 or an errno value, which is mapped like any other.
            err = userfile::Replace(file->replaceTarget, std::string_view(memory.get(), file->memorySize));
            failed = err != 0;
        }
    }
    if (failed)
        return setError(errorFromErrno(err, FMTIO_WRITE_FAILED));
    setError(FMTIO_NO_ERROR);
    return 0;
}

int ReadLine(int handle, char *buffer, int maxBytes)
{
    std::lock_guard guard(g_lock);
    OpenFile *f = lookup(handle);
    if (!f)
        return setError(FMTIO_BAD_HANDLE), -2;
    // maxBytes is room for text only: the buffer needs maxBytes + 1 bytes for the terminator.
    if (!buffer || maxBytes < 0)
        return setError(FMTIO_READ_FAILED), -2;
    if (!f->canRead)
        return setError(FMTIO_ACCESS_DENIED), -2;
    if (!prepare(f, OpenFile::LastOp::Read))
        return setError(FMTIO_SEEK_FAILED), -2;

    int kept = 0;
    bool any = false;
    bool pendingCr = false;  // a CR is kept only if no LF follows it
    // Reads up to LF or end of file. The LF is not stored, and bytes beyond maxBytes are read and
    // dropped, so the next call starts on the next line. In text mode "ab\r\r\n" gives "ab\r" and
    // 3; in binary mode every CR is kept.
    for (;;) {
        int c = std::getc(f->stream);
        if (c == EOF)
            break;
        any = true;
        if (c == '\n') {
            pendingCr = false;
            break;
        }
        if (pendingCr && kept < maxBytes)
            buffer[kept++] = '\r';
        pendingCr = false;
        if (c == '\r' && f->text) {
            pendingCr = true;
            continue;
        }
        if (kept < maxBytes)
            buffer[kept++] = static_cast<char>(c);
    }
    if (pendingCr && kept < maxBytes)
        buffer[kept++] = '\r';
    buffer[kept] = '\0';

    if (std::ferror(f->stream)) {
        int err = errno;
        std::clearerr(f->stream);
        return setError(errorFromErrno(err, FMTIO_READ_FAILED)), -2;
    }
    // -1 means end of file with nothing read, while an empty line returns 0.
    if (!any)
        return setError(FMTIO_NO_ERROR), -1;
    setError(FMTIO_NO_ERROR);
    return kept;
}

int WriteLine(int handle, const char *buffer, int count)
{
    std::lock_guard guard(g_lock);
    OpenFile *f = lookup(handle);
    if (!f)
        return setError(FMTIO_BAD_HANDLE);
    if (!f->canWrite)
        return setError(FMTIO_ACCESS_DENIED);
    if (!buffer)
        buffer = "";
    // A negative count means the whole string; in text mode a line feed inside the buffer becomes
    // CR LF as well.
    size_t n = count < 0 ? std::strlen(buffer) : static_cast<size_t>(count);
    if (!prepare(f, OpenFile::LastOp::Write))
        return setError(FMTIO_SEEK_FAILED);
    // Binary files end a line with LF alone.
    const char *end = f->text ? "\r\n" : "\n";
    const WriteMark mark = markBeforeWrite(f);
    // The line and its end are buffered together, so they go out in one write.
    if (!writeBytes(f, buffer, n) || std::fwrite(end, 1, std::strlen(end), f->stream) != std::strlen(end)
        || !handOver(f))
        return takeBackWrite(f, mark);
    setError(FMTIO_NO_ERROR);
    // Returns the length of the text given, without the line end or added CRs.
    return static_cast<int>(n);
}

int CVI_WriteFile(int handle, const char *buffer, int count)
{
    std::lock_guard guard(g_lock);
    OpenFile *f = lookup(handle);
    if (!f)
        return setError(FMTIO_BAD_HANDLE);
    if (!f->canWrite)
        return setError(FMTIO_ACCESS_DENIED);
    if (!buffer || count < 0)
        return setError(FMTIO_WRITE_FAILED);
    if (!prepare(f, OpenFile::LastOp::Write))
        return setError(FMTIO_SEEK_FAILED);
    const WriteMark mark = markBeforeWrite(f);
    // A failure is taken back to the mark, so a short write leaves no partial data in a regular
    // file.
    if (!writeBytes(f, buffer, static_cast<size_t>(count)) || !handOver(f))
        return takeBackWrite(f, mark);
    setError(FMTIO_NO_ERROR);
    // count, not the number of bytes after CR LF expansion.
    return count;
}

int CVI_ReadFile(int handle, char *buffer, int count)
{
    std::lock_guard guard(g_lock);
    OpenFile *f = lookup(handle);
    if (!f)
        return setError(FMTIO_BAD_HANDLE);
    if (!f->canRead)
        return setError(FMTIO_ACCESS_DENIED);
    if (!buffer || count < 0)
        return setError(FMTIO_READ_FAILED);
    if (!prepare(f, OpenFile::LastOp::Read))
        return setError(FMTIO_SEEK_FAILED);
    int n = 0;
    while (n < count) {
        int c = std::getc(f->stream);
        if (c == EOF)
            break;
        // In text mode, CR LF reads as one LF stored as one byte: "ab\r\nc" gives "ab\nc" and 4. A
        // lone CR is kept.
        if (f->text && c == '\r') {
            int next = std::getc(f->stream);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                // The byte after a lone CR is put back for the next round.
                std::ungetc(next, f->stream);
            }
        }
        buffer[n++] = static_cast<char>(c);
    }
    if (std::ferror(f->stream)) {
        int err = errno;
        std::clearerr(f->stream);
        return setError(errorFromErrno(err, FMTIO_READ_FAILED));
    }
    setError(FMTIO_NO_ERROR);
    // Fewer than count bytes only at end of file; 0 once the file is used up.
    return n;
}

int SyncFileToDisk(int handle)
{
    std::lock_guard guard(g_lock);
    OpenFile *f = lookup(handle);
    if (!f)
        return setError(FMTIO_BAD_HANDLE);
    // A replacing handle has no file on disk yet, so it succeeds without doing anything.
    if (!f->writeThrough)
        return setError(FMTIO_NO_ERROR);
    // fflush hands the bytes to the kernel, and fdatasync pushes them on to storage.
    if (std::fflush(f->stream) != 0 || ::fdatasync(::fileno(f->stream)) != 0)
        return writeFailure(f);
    return setError(FMTIO_NO_ERROR);
}

long SetFilePtr(int handle, long offset, int origin)
{
    std::lock_guard guard(g_lock);
    OpenFile *f = lookup(handle);
    if (!f)
        return setError(FMTIO_BAD_HANDLE);
    // An unknown origin fails as a seek error.
    int whence = origin == SEEK_FROM_START ? SEEK_SET
               : origin == SEEK_FROM_CURRENT ? SEEK_CUR
               : origin == SEEK_FROM_END ? SEEK_END : -1;
    if (whence < 0 || std::fseek(f->stream, offset, whence) != 0)
        return setError(FMTIO_SEEK_FAILED);
    // The seek itself satisfies the rule between reads and writes.
    f->lastOp = OpenFile::LastOp::None;
    long pos = std::ftell(f->stream);
    if (pos < 0)
        return setError(FMTIO_SEEK_FAILED);
    setError(FMTIO_NO_ERROR);
    return pos;
}

int GetFmtIOError(void)
{
    return t_lastError;
}

const char *GetFmtIOErrorString(int code)
{
    // Fixed strings; any other code gets the generic message.
    switch (code) {
    case FMTIO_NO_ERROR: return "No error.";
    case FMTIO_OPEN_FAILED: return "The file could not be opened.";
    case FMTIO_READ_FAILED: return "The file could not be read.";
    case FMTIO_WRITE_FAILED: return "The file could not be written.";
    case FMTIO_BAD_HANDLE: return "The file handle is not valid.";
    case FMTIO_NOT_FOUND: return "File not found.";
    case FMTIO_ACCESS_DENIED: return "Access denied.";
    case FMTIO_DISK_FULL: return "The disk is full.";
    case FMTIO_SEEK_FAILED: return "The file position could not be set.";
    case FMTIO_TOO_MANY_FILES: return "Too many files are open.";
    default: return "Unknown file error.";
    }
}

int FindPattern(const char *buffer, int start, int count, const char *pattern,
                int caseSensitive, int fromRight)
{
    // Returns the index in buffer where the pattern begins, or -1.
    if (!buffer || !pattern || start < 0)
        return -1;
    int length = static_cast<int>(std::strlen(buffer));
    if (start > length)
        return -1;
    // Searches buffer[start, end); a negative count means up to the terminator. With "hello
    // world", start 2, count 5 and "lo" searched from the right, i runs 5, 4, 3 and returns 3.
    int end = count < 0 ? length : std::min(length, start + count);
    int plen = static_cast<int>(std::strlen(pattern));
    // An empty pattern never matches.
    if (plen == 0 || end - start < plen)
        return -1;

    auto matchesAt = [&](int i) {
        if (caseSensitive)
            return std::memcmp(buffer + i, pattern, plen) == 0;
        for (int k = 0; k < plen; ++k) {
            unsigned char a = static_cast<unsigned char>(buffer[i + k]);
            unsigned char b = static_cast<unsigned char>(pattern[k]);
            // Only ASCII letters are folded; bytes from 0x80 up are compared exactly, so non-ASCII
            // letters match only in the same case.
            if (a < 0x80) a = static_cast<unsigned char>(std::tolower(a));
            if (b < 0x80) b = static_cast<unsigned char>(std::tolower(b));
            if (a != b)
                return false;
        }
        return true;
    };
    if (fromRight) {
        for (int i = end - plen; i >= start; --i)
            if (matchesAt(i))
                return i;
    } else {
        for (int i = start; i <= end - plen; ++i)
            if (matchesAt(i))
                return i;
    }
    return -1;
}
