// Copying, deleting and the attributes of a user's file.
#include "engine/utility.h"

#include "files/localpath.h"
#include "files/userfile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int CVI_CopyFile(const char *source, const char *target)
{
    if (!source || !target || !*source || !*target)
        return -4;
    const int in = userfile::OpenRegular(source, O_RDONLY);
    if (in < 0)
        return errno == ENOENT ? -1 : -2;
    struct stat st {};
    ::fstat(in, &st);
    // A new target gets the source's mode; one that exists keeps its own.
    userfile::ReplaceOptions options;
    options.newFileMode = st.st_mode & 0777;
    options.sizeHint = st.st_size;
    bool readFailed = false;
    // The source is copied as long as it was when opened, so a file that
    // keeps growing cannot keep the copy going.
    const int rc = userfile::Replace(
        target,
        [&](int out) {
            char chunk[1 << 16];
            for (off_t left = st.st_size; left > 0;) {
                const ssize_t n = ::read(in, chunk, static_cast<size_t>(std::min<off_t>(left, sizeof chunk)));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    readFailed = true;
                if (n <= 0)
                    return n == 0;
                if (!userfile::WriteAll(out, chunk, static_cast<size_t>(n)))
                    return false;
                left -= n;
            }
            return true;
        },
        options);
    ::close(in);
    if (rc == 0)
        return 0;
    const bool writeFailed = rc == ENOSPC || rc == EFBIG || rc == EIO || rc == EDQUOT;
    return readFailed || writeFailed ? -3 : -2;
}

int CVI_DeleteFile(const char *path)
{
    if (!path || !*path)
        return -4;
    QFile f(engine::fromLocalPath(path));
    if (!f.exists())
        return -1;
    return f.remove() ? 0 : -2;
}

int SetFileAttrs(const char *path, int readOnly, int, int, int)
{
    if (!path || !*path)
        return -4;
    const QString p = engine::fromLocalPath(path);
    if (!QFileInfo::exists(p))
        return -1;
    // Hidden, system and archive flags have no Linux counterpart (a hidden
    // file would have to be renamed to a dot name): they are accepted as given.
    if (readOnly == -1)
        return 0;
    QFile::Permissions perms = QFile::permissions(p);
    const QFile::Permissions write = QFile::WriteOwner | QFile::WriteUser;
    perms = readOnly ? (perms & ~(write | QFile::WriteGroup | QFile::WriteOther)) : (perms | write);
    return QFile::setPermissions(p, perms) ? 0 : -2;
}

