// The one way the engine replaces or reads a whole user file ("hist.dat", the
// registry file, a file copy's target...).
//
// Replacing: the new content goes into a temporary beside the file, every
// write checked, then it is flushed to the disk, renamed over the file and the
// folder is flushed, so the file is always the old one or the new one. The
// replaced file keeps its mode (and owner and group where the process may set
// them). A link is written through: its final target is replaced, beside that
// target, and the link stays. When no temporary can be made beside the file (a
// read-only folder holding a writable file), the file is rewritten in place
// instead, so its content is still saved.
//
// Reading: only a regular file is read (a device, a FIFO or a folder is
// refused before any byte is read, so nothing blocks or runs for ever), and
// never more than the caller's bound.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace userfile {

// Writes the whole new content to `fd`; returns false with errno set when a
// write fails.
using Writer = std::function<bool(int fd)>;

struct ReplaceOptions {
    // Mode of a file that does not exist yet (the umask applies).
    mode_t newFileMode = 0666;
    // The size the writer will write, when known: rewriting in place then
    // reserves the room first, so a full disk shows before the old content is
    // touched. -1: unknown.
    long long sizeHint = -1;
};

// Replaces the content of `path` with what `write` writes. Returns 0, or an
// errno value (EISDIR or EINVAL when `path` names something other than a
// regular file); on failure the file is as it was, except after a failure
// in the middle of an in-place rewrite.
int Replace(const std::string &path, const Writer &write, const ReplaceOptions &options = {});
int Replace(const std::string &path, std::string_view bytes);

// Flushes a folder to the disk: a rename, a new link or a removal in it is
// durable only after this.
void SyncFolder(const std::string &folder);

// Writes all `size` bytes, going on after a short write. False with errno set
// on a failure.
bool WriteAll(int fd, const char *data, size_t size);

// The name of the temporary that Replace writes beside `target` (a link's
// target for a link).
std::string TemporaryFor(const std::string &target);

// Opens a user's file to read: a descriptor when it is a regular file, else
// -1 with errno set (EINVAL for a device, a FIFO or a socket, EISDIR for a
// folder). A FIFO never blocks the open.
int OpenRegular(const std::string &path, int flags);

// Reads a regular file of at most `maxBytes` bytes into `out`. Returns 0, or
// an errno value (EFBIG when it is larger than the bound).
int ReadRegular(const std::string &path, std::string &out, size_t maxBytes);

}  // namespace userfile
