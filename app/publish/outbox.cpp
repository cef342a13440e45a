/*
 * Keeps the publisher's unconfirmed messages in an append-only text file, with an exclusive flock
 * on a separate lock file in the same folder. open() creates the folder, takes the lock and reads
 * the old file. It rebuilds the counters and the confirmation mark from the S, M and A lines, then
 * rewrites the file at once with only the pending messages; reopen() leaves an append descriptor
 * on it. After that, append() and confirm() each add one line, compact() rewrites on demand, and
 * close() releases both descriptors.
 */
#include "publish/outbox.h"

#include "files/userfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>

namespace publish {

namespace {

// Days of readings at one a second are about 25 MB a day; past this the
// file is not loaded (and not touched) rather than read into memory whole.
constexpr std::size_t kLoadBound = std::size_t(1) << 30;

// Only backslash and line feed are escaped, so each message stays on one line and unescape()
// restores it exactly; a tab in the payload stays raw, since parsing splits at the first tab only.
std::string escaped(const std::string &payload)
{
    std::string out;
    out.reserve(payload.size());
    for (char c : payload) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Fails on a trailing lone backslash or any escape other than the two escaped() makes, so a
// damaged line is rejected rather than misread.
bool unescape(std::string_view in, std::string &out)
{
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i == in.size())
            return false;
        if (in[i] == '\\')
            out += '\\';
        else if (in[i] == 'n')
            out += '\n';
        else
            return false;
    }
    return true;
}

// Reads one space-delimited decimal word from the front of rest and moves past it and its space;
// an empty word, trailing characters or an out-of-range value fails. Example: "12 7 x" yields 12
// and leaves "7 x".
template <typename T>
bool number(std::string_view &rest, T &value)
{
    const auto space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    const auto r = std::from_chars(word.data(), word.data() + word.size(), value);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size() || word.empty())
        return false;
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return true;
}

// Field order must match the M case of parseOutboxLine: seq, reading seq, time, topic, tab,
// escaped payload.
std::string line(const Outbox::Message &m)
{
    return "M " + std::to_string(m.seq) + ' ' + std::to_string(m.readingSeq) + ' ' + std::to_string(m.timeMs) +
           ' ' + m.topic + '\t' + escaped(m.payload) + '\n';
}

// Creates every prefix that ends before a slash, then the whole path, accepting ones that exist; i
// starts at 1, so "/a/b" tries "/a" then "/a/b". The final stat turns a non-directory into ENOTDIR
// for the caller's message.
bool makeFolders(const std::string &folder)
{
    for (std::size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '/')
            continue;
        const std::string part = folder.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? true : (errno = ENOTDIR, false);
}

}  // namespace

// m is reset first, so fields an S or A line lacks read as zero; S and A must end right after
// their numbers, and M needs a non-empty topic before the first tab.
bool parseOutboxLine(const std::string &text, char &kind, Outbox::Message &m)
{
    if (text.size() < 3 || text[1] != ' ')
        return false;
    kind = text[0];
    std::string_view rest(text);
    rest.remove_prefix(2);
    m = Outbox::Message{};
    switch (kind) {
    case 'S': return number(rest, m.seq) && number(rest, m.readingSeq) && rest.empty();
    case 'A': return number(rest, m.seq) && rest.empty();
    case 'M': {
        if (!number(rest, m.seq) || !number(rest, m.readingSeq) || !number(rest, m.timeMs))
            return false;
        const auto tab = rest.find('\t');
        if (tab == std::string_view::npos || tab == 0)
            return false;
        m.topic = std::string(rest.substr(0, tab));
        return unescape(rest.substr(tab + 1), m.payload);
    }
    default: return false;
    }
}

Outbox::~Outbox()
{
    close();
}

bool Outbox::open(const std::string &folder, std::vector<Message> &pending, std::string &error)
{
    close();
    pending.clear();
    m_folder = folder;
    // A lone "/" is kept, so the paths built below get exactly one separator.
    while (m_folder.size() > 1 && m_folder.back() == '/')
        m_folder.pop_back();
    m_path = m_folder + "/outbox";
    if (!makeFolders(m_folder)) {
        error = "cannot use the folder " + m_folder + ": " + std::strerror(errno);
        return false;
    }
    const std::string lockPath = m_folder + "/lock";
    m_lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The lock stays held on its own descriptor until close(); LOCK_NB makes a second publisher
    // fail at once with EWOULDBLOCK instead of waiting.
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        error = "cannot lock " + lockPath + ": " +
                (errno == EWOULDBLOCK ? std::string("another publisher uses it") : std::strerror(errno));
        close();
        return false;
    }
    std::string text;
    const int rc = userfile::ReadRegular(m_path, text, kLoadBound);
    // A missing file is simply a first start with nothing pending.
    if (rc != 0 && rc != ENOENT) {
        error = "cannot read " + m_path + ": " + (rc == EFBIG ? std::string("larger than 1 GB") : std::strerror(rc));
        close();
        return false;
    }
    // Messages by number: a rewrite cut short leaves none twice, but an
    // older file's lines may repeat a newer one's.
    std::map<std::uint64_t, Message> messages;
    std::uint64_t confirmed = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // cut short by a crash: never whole, never sent
        char kind = 0;
        Message m;
        if (parseOutboxLine(text.substr(start, end - start), kind, m)) {
            // An S line holds the next numbers themselves, an M line numbers already used, hence
            // the plus one below.
            if (kind == 'S') {
                m_nextSeq = std::max(m_nextSeq, m.seq);
                m_nextReadingSeq = std::max(m_nextReadingSeq, m.readingSeq);
            } else if (kind == 'A') {
                confirmed = std::max(confirmed, m.seq);
            } else {
                m_nextSeq = std::max(m_nextSeq, m.seq + 1);
                if (m.readingSeq)
                    m_nextReadingSeq = std::max(m_nextReadingSeq, m.readingSeq + 1);
                messages[m.seq] = std::move(m);
            }
        }
        start = end + 1;
    }
    m_confirmed = confirmed;
    // Example: a file holding only "A 40" gives next seq 41, so new messages never fall under the
    // mark.
    m_nextSeq = std::max(m_nextSeq, confirmed + 1);
    // The map is ordered by seq, so pending comes out oldest first, without anything at or below
    // the mark.
    for (auto &[seq, m] : messages)
        if (seq > confirmed)
            pending.push_back(std::move(m));
    std::vector<const Message *> keep;
    for (const Message &m : pending)
        keep.push_back(&m);
    // The rewrite drops confirmed messages, repeats and a cut-short tail, and opens the append
    // descriptor through reopen(); pending is not resized meanwhile, so the pointers in keep stay
    // valid.
    if (!compact(keep)) {
        error = "cannot write " + m_path + ": " + std::strerror(errno);
        close();
        pending.clear();
        return false;
    }
    return true;
}

bool Outbox::reopen()
{
    // Closes any previous descriptor before opening the path again for appending, so writes go to
    // the file compact() just wrote.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return m_fd >= 0;
}

bool Outbox::append(const Message &message)
{
    if (m_fd < 0)
        return false;
    const std::string text = line(message);
    // One write: a reader after a crash sees the whole line or a piece it
    // drops, never a line made of two messages.
    const ssize_t n = ::write(m_fd, text.data(), text.size());
    // write returns -1 on failure, so only a positive count is added.
    if (n > 0)
        m_bytes += n;
    if (n == static_cast<ssize_t>(text.size()))
        return true;
    if (n > 0) {
        // Cut back to the last whole line, so the next one starts clean.
        m_bytes -= n;
        (void)!::ftruncate(m_fd, m_bytes);
    }
    return false;
}

bool Outbox::confirm(std::uint64_t upTo)
{
    // The in-memory mark moves even without a file, so a later call with the same value returns
    // true without writing.
    if (upTo <= m_confirmed)
        return true;
    m_confirmed = upTo;
    if (m_fd < 0)
        return false;
    const std::string text = "A " + std::to_string(upTo) + '\n';
    const ssize_t n = ::write(m_fd, text.data(), text.size());
    if (n > 0)
        m_bytes += n;
    return n == static_cast<ssize_t>(text.size());
}

bool Outbox::compact(const std::vector<const Message *> &pending)
{
    std::string text = "S " + std::to_string(m_nextSeq) + ' ' + std::to_string(m_nextReadingSeq) + '\n';
    for (const Message *m : pending)
        text += line(*m);
    userfile::ReplaceOptions options;
    options.newFileMode = 0600;
    const int rc = userfile::Replace(m_path, [&text](int fd) { return userfile::WriteAll(fd, text.data(), text.size()); },
                                     options);
    if (rc != 0) {
        errno = rc;
        return false;
    }
    // m_bytes restarts at the new file's size, the value bytes() reports.
    m_bytes = static_cast<long long>(text.size());
    return reopen();
}

void Outbox::sync()
{
    if (m_fd >= 0)
        ::fdatasync(m_fd);
}

int Outbox::duplicate() const
{
    // A separate descriptor for the same open file, which the caller can sync and close even if
    // close() runs here meanwhile.
    return m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1;
}

void Outbox::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_lock >= 0)
        ::close(m_lock);
    // Both return to -1, so a second close(), from open() or the destructor, closes nothing twice.
    m_fd = m_lock = -1;
}

}  // namespace publish
