// The run file: a CSV of one whole row per record and a JSON sidecar of the
// run's facts, written the same way by every program. Each row reaches the
// kernel in one write before the call returns, so a crash or kill -9 leaves
// whole rows only; a short write (a full disk) is cut back to the last whole
// row, so the file takes the next row cleanly when there is room again. The
// file is synced to the disk at its first row, then at most every 10 s, and
// at the end. Plain POSIX: no Qt, no panel.
#pragma once

#include <functional>
#include <string>

#include "unit/runrow.h"

namespace unit {

class RunFile {
public:
    // Told once per file for the first failure to write it, and again at the
    // end if the end facts could not be written (UTF-8 text).
    using Report = std::function<void(const std::string &text)>;

    explicit RunFile(Report report);
    ~RunFile();
    RunFile(const RunFile &) = delete;
    RunFile &operator=(const RunFile &) = delete;

    // A new run in `folder`: "<folder>/<start>_TQ<model>.csv" and ".json"
    // (with "-2", "-3"... when that name is taken). The sidecar is written
    // first, so a run whose CSV cannot be written still says what it was.
    bool openInFolder(const std::string &folder, const runrow::Facts &facts);
    // Every run appended to `path` (a header only while it holds nothing);
    // the sidecar is `path` with ".json" for ".csv" (or added). "-" is
    // standard output, without a sidecar.
    bool openAppending(const std::string &path, const runrow::Facts &facts);

    // One row; false when it could not be written whole (said once).
    bool write(const runrow::Row &row, double nowMonotonic);
    // The end: synced, closed, the sidecar rewritten with the end facts.
    void close(time_t end, const std::string &ended);

    const std::string &csvPath() const { return m_csvPath; }
    const std::string &factsPath() const { return m_factsPath; }
    long long rows() const { return m_rows; }
    bool failed() const { return m_failureReported; }

private:
    bool openCsv(int flags);
    void nameResumedRunBesideThisOne();
    bool writeWhole(const std::string &text);
    void writeFacts(bool atEnd);
    void sync(double nowMonotonic);
    void fail(const std::string &path, int error);

    Report m_report;
    int m_fd = -1;
    bool m_ownsFd = false;
    bool m_toStdout = false;
    std::string m_csvPath;
    std::string m_factsPath;
    runrow::Facts m_facts;
    long long m_rows = 0;
    long long m_wholeBytes = 0;
    bool m_needsHeader = true;
    bool m_failureReported = false;
    bool m_synced = false;
    double m_lastSync = 0;
};

}  // namespace unit
