#include "files/userfile.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace userfile {

namespace {

// One replacement at a time in this process: two writers of one file would
// otherwise share its temporary.
std::mutex g_replaceLock;

std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of links ends at (the path itself when it is no link);
// empty for a loop. A dangling link ends at the file it names, which a write
// then creates, as writing through the link would.
std::string finalTarget(const std::string &path)
{
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return p;
        std::string next(target, static_cast<size_t>(n));
        p = next[0] == '/' ? next : folderOf(p) + "/" + next;
    }
    errno = ELOOP;
    return {};
}

// A temporary left behind by a crash is in the way only once; a folder of
// that name, or a folder we may not write in, means there is none to be had.
int createTemporary(const std::string &temp, mode_t mode)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        struct stat st {};
        if (::lstat(temp.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) || ::unlink(temp.c_str()) != 0) {
            errno = EEXIST;
            return -1;
        }
    }
    return -1;
}

int rewriteInPlace(const std::string &target, const Writer &write, const ReplaceOptions &options)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    options.newFileMode);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    // The room for a longer content is taken before a byte of the old one is
    // overwritten, so a full disk fails here with the old content whole.
    if (options.sizeHint > st.st_size &&
        ::fallocate(fd, 0, st.st_size, options.sizeHint - st.st_size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        const int err = errno;
        ::ftruncate(fd, st.st_size);
        ::close(fd);
        return err;
    }
    bool ok = write(fd);
    int err = ok ? 0 : errno;
    if (ok) {
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        ok = end >= 0 && ::ftruncate(fd, end) == 0 && ::fsync(fd) == 0;
        err = ok ? 0 : errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok ? 0 : (err ? err : EIO);
}

}  // namespace

void SyncFolder(const std::string &folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string TemporaryFor(const std::string &target)
{
    const std::string resolved = finalTarget(target);
    return (resolved.empty() ? target : resolved) + ".tmp";
}

int Replace(const std::string &path, const Writer &write, const ReplaceOptions &options)
{
    if (path.empty() || !write)
        return EINVAL;
    std::lock_guard guard(g_replaceLock);
    const std::string target = finalTarget(path);
    if (target.empty())
        return ELOOP;
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (exists && S_ISDIR(old.st_mode))
        return EISDIR;
    // Never rename over a device or a FIFO.
    if (exists && !S_ISREG(old.st_mode))
        return EINVAL;

    const std::string temp = target + ".tmp";
    int fd = createTemporary(temp, exists ? 0600 : options.newFileMode);
    if (fd < 0)
        return rewriteInPlace(target, write, options);

    if (exists) {
        // The owner first: a change of owner clears the set-id bits.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        ::fchmod(fd, old.st_mode & 07777);
    }
    bool ok = write(fd);
    int err = ok ? 0 : errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    struct stat mine {};
    ::fstat(fd, &mine);
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Still our temporary? Another process may have taken the name meanwhile.
    struct stat named {};
    if (ok && (::lstat(temp.c_str(), &named) != 0 || named.st_ino != mine.st_ino ||
               named.st_dev != mine.st_dev)) {
        return EBUSY;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return err ? err : EIO;
    }
    SyncFolder(folderOf(target));
    return 0;
}

int Replace(const std::string &path, std::string_view bytes)
{
    ReplaceOptions options;
    options.sizeHint = static_cast<long long>(bytes.size());
    return Replace(
        path, [bytes](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); }, options);
}

int OpenRegular(const std::string &path, int flags)
{
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return -1;
    }
    if (!(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int ReadRegular(const std::string &path, std::string &out, size_t maxBytes)
{
    out.clear();
    int fd = OpenRegular(path, O_RDONLY);
    if (fd < 0)
        return errno;
    char chunk[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            err = EFBIG;
            break;
        }
        out.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (err)
        out.clear();
    return err;
}

}  // namespace userfile
