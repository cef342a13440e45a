#include "unit/runfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/userfile.h"

namespace unit {

namespace {

// A row is in the kernel at once, on the disk within this many seconds.
constexpr double kSyncInterval = 10.0;
// Two runs started within the same second get "-2", "-3"... after the name.
constexpr int kMaxSameSecond = 99;

bool Exists(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Every folder of `path` that is missing, made; 0 or an errno value.
int MakeFolders(const std::string &path)
{
    if (path.empty())
        return 0;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string FactsPathFor(const std::string &csv)
{
    const std::string ext = ".csv";
    if (csv.size() > ext.size() && csv.compare(csv.size() - ext.size(), ext.size(), ext) == 0)
        return csv.substr(0, csv.size() - ext.size()) + ".json";
    return csv + ".json";
}

// Why a write failed, in the words the user needs.
std::string Reason(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "the disk is full";
    case EACCES:
    case EPERM:
    case EROFS:
        return "access denied";
    default:
        return std::strerror(error);
    }
}

}  // namespace

RunFile::RunFile(Report report) : m_report(std::move(report)) {}

RunFile::~RunFile()
{
    if (m_ownsFd && m_fd >= 0)
        ::close(m_fd);
}

void RunFile::fail(const std::string &path, int error)
{
    if (m_failureReported)
        return;
    m_failureReported = true;
    if (m_report)
        m_report("Run data could not be written to " + path + ": " + Reason(error)
                 + ". Monitoring goes on.");
}

bool RunFile::openInFolder(const std::string &folder, const runrow::Facts &facts)
{
    m_facts = facts;
    const std::string dir = folder.empty() ? std::string("runs") : folder;
    const std::string base = dir + "/" + runrow::BaseName(facts.start, facts.model);
    std::string candidate = base;
    for (int n = 2; n <= kMaxSameSecond; ++n) {
        if (!Exists(candidate + ".csv") && !Exists(candidate + ".json"))
            break;
        candidate = base + "-" + std::to_string(n);
    }
    m_csvPath = candidate + ".csv";
    m_factsPath = candidate + ".json";
    nameResumedRunBesideThisOne();
    if (const int error = MakeFolders(dir); error != 0) {
        fail(m_csvPath, error);
        return false;
    }
    writeFacts(false);
    return openCsv(O_TRUNC | O_APPEND);
}

bool RunFile::openAppending(const std::string &path, const runrow::Facts &facts)
{
    m_facts = facts;
    m_csvPath = path;
    if (path == "-") {
        m_fd = STDOUT_FILENO;
        m_toStdout = true;
        struct stat st {};
        // A pipe or a terminal gets a header; a file already holding rows does not.
        m_needsHeader = ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0;
        return writeWhole(std::string());
    }
    m_factsPath = FactsPathFor(path);
    nameResumedRunBesideThisOne();
    writeFacts(false);
    return openCsv(O_APPEND);
}

// The lost run by its name alone when it lies beside this one, so that the
// folder can be moved as a whole.
void RunFile::nameResumedRunBesideThisOne()
{
    std::string &previous = m_facts.resumedFrom;
    if (!previous.empty() && FolderOf(previous) == FolderOf(m_csvPath))
        previous = previous.substr(previous.find_last_of('/') + 1);
}

bool RunFile::openCsv(int flags)
{
    m_fd = ::open(m_csvPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    if (m_fd < 0) {
        fail(m_csvPath, errno);
        return false;
    }
    m_ownsFd = true;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Rows are cut back by length: only a regular file can be.
        ::close(m_fd);
        m_fd = -1;
        m_ownsFd = false;
        fail(m_csvPath, EINVAL);
        return false;
    }
    m_wholeBytes = st.st_size;
    m_needsHeader = st.st_size == 0;
    return writeWhole(std::string());
}

// The header while the file has none, then `text`, in one write. A short
// write is cut back to the last whole row.
bool RunFile::writeWhole(const std::string &text)
{
    if (m_fd < 0)
        return false;
    const std::string line = (m_needsHeader ? runrow::Header() : std::string()) + text;
    if (line.empty())
        return true;
    const ssize_t n = ::write(m_fd, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) {
        m_wholeBytes += n;
        m_needsHeader = false;
        return true;
    }
    const int error = n < 0 ? errno : ENOSPC;
    if (!m_toStdout && n > 0 && ::ftruncate(m_fd, m_wholeBytes) != 0) {
        // The piece cannot be taken back: the file stops here rather than
        // take a row glued to it.
        ::close(m_fd);
        m_fd = -1;
        m_ownsFd = false;
    }
    fail(m_csvPath, error);
    return false;
}

bool RunFile::write(const runrow::Row &row, double nowMonotonic)
{
    if (!writeWhole(runrow::FormatRow(row)))
        return false;
    ++m_rows;
    if (!m_synced || nowMonotonic - m_lastSync >= kSyncInterval)
        sync(nowMonotonic);
    return true;
}

void RunFile::sync(double nowMonotonic)
{
    m_synced = true;
    m_lastSync = nowMonotonic;
    if (m_fd < 0 || m_toStdout)
        return;
    if (::fdatasync(m_fd) != 0)
        fail(m_csvPath, errno);
}

void RunFile::writeFacts(bool atEnd)
{
    if (m_factsPath.empty())
        return;
    const int error = userfile::Replace(m_factsPath, runrow::FormatFacts(m_facts));
    if (error == 0)
        return;
    if (!atEnd) {
        fail(m_factsPath, error);
        return;
    }
    // The end facts are what tells how the run ended: said even when an
    // earlier failure of the run was said already.
    if (m_report)
        m_report("The end of the run could not be written to " + m_factsPath + ": "
                 + Reason(error) + ".");
}

void RunFile::close(time_t end, const std::string &ended)
{
    sync(m_lastSync + kSyncInterval);
    if (m_ownsFd && m_fd >= 0 && ::close(m_fd) != 0)
        fail(m_csvPath, errno);
    m_fd = -1;
    m_ownsFd = false;
    m_facts.end = end;
    m_facts.rows = m_rows;
    m_facts.ended = ended;
    if (!m_factsPath.empty() && (Exists(m_factsPath) || Exists(m_csvPath)))
        writeFacts(true);
}

}  // namespace unit
