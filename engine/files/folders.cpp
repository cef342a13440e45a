// Folders and the existence of files, for the program's own file names.
#include "engine/utility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

// Returns 0 once path is a directory, -4 for a null or empty path, -6 when permission or a
// read-only disk stops it, and -2 otherwise.
int MakeDir(const char *path)
{
    if (!path || !*path)
        return -4;
    std::string p = path;
    // Each missing parent first, as "mkdir -p" makes them.
    for (size_t at = p.find('/', 1); ; at = p.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? p : p.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return errno == EACCES || errno == EROFS || errno == EPERM ? -6 : -2;
        if (at == std::string::npos)
            break;
    }
    struct stat st {};
    // EEXIST also comes from a file standing in the way, so this check confirms a directory.
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return -2;
    return 0;
}

int FileExists(const char *path, long long *fileSize)
{
    if (fileSize)
        *fileSize = -1;
    if (!path || !*path)
        return -4;
    struct stat st {};
    // lstat does not follow a link, so a dangling link still counts, with the link's own size; 1
    // means found, 0 means absent.
    if (::lstat(path, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -2;
    if (fileSize)
        *fileSize = st.st_size;
    return 1;
}

int SetFileLength(const char *path, long long length)
{
    if (!path || !*path || length < 0)
        return -4;
    return ::truncate(path, static_cast<off_t>(length)) == 0 ? 0 : -2;
}
