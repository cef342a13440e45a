/*
 * Builds the shared test fixtures: a private XDG_CONFIG_HOME folder whose dosdevices port map
 * points each COM number from 1 to 128 at a device that does not exist until a PtyPort or
 * simulator publishes a real one, the engine started once with its panels, and recorders that read
 * popups and event-log lines back. ConfigDir() creates the folder on its first call, and every
 * other helper goes through it, so it has to run before any child process that should inherit the
 * folder. PtyPort and Sim each take over one COM number while they live and put a guard back when
 * they end. The wire-log parser and the record builders give the tests the bytes they send and
 * check.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tq7xx.h"
#include "shell/shell.h"
#include "testing/testing.h"
#include "engine/ui.h"
#include "histbuf/histbuf.h"
#include "history_uir.h"
#include "tq7xx_uir.h"

namespace commstest {

namespace {

// Each popup shown while the program runs, with the number of log lines at that moment; only
// ClearPopups empties it.
std::vector<Popup> g_popups;
// Index of the first event-log list item LogLines returns; ClearLog moves it to the current end of
// the list.
int g_logStart = 0;

// Numbers without a link of their own would stand for the machine's devices
// (/dev/ttyS0 for COM1, the USB families above it). Each holds a link to a
// device that does not exist, so a port nobody published fails to open and
// never reaches a real serial device.
constexpr int kGuardedNumbers = 128;

// The target sits in the folder's "absent" subfolder, which is never created, so opening the link
// fails.
std::string GuardTarget(const std::string &config, int n)
{
    return config + "/absent/com" + std::to_string(n);
}

void Guard(const std::string &config, int n)
{
    const std::string link = config + "/tq7xx-access/dosdevices/com" + std::to_string(n);
    std::error_code ignored;
    // An existing link, whether a guard or a published port, is left as it is; only a missing one
    // is made, and errors go to the ignored error_code instead of throwing.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, ignored)))
        std::filesystem::create_symlink(GuardTarget(config, n), link, ignored);
}

std::string MakeConfigDir()
{
    // mkdtemp replaces the X's in place, so afterwards pattern holds the path of the folder it
    // made.
    char pattern[] = "/tmp/tq7xx-comms-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    // Overwrites XDG_CONFIG_HOME for this process and every child started later, so the program
    // and the simulators look up COM ports in this folder.
    setenv("XDG_CONFIG_HOME", pattern, 1);
    std::filesystem::create_directories(std::string(pattern) + "/tq7xx-access/dosdevices");
    // Numbers 1 to 128 start guarded; e.g. COM5 links to "<folder>/absent/com5".
    for (int n = 1; n <= kGuardedNumbers; ++n)
        Guard(pattern, n);
    return pattern;
}

std::string ExecutableDir()
{
    // The simulator binary is looked up beside the running test executable.
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

std::string StripLine(const std::string &line)
{
    // "3/7 09:05 " then ESC "fgRRGGBB", then the prefix and the text.
    size_t esc = line.find('\033');
    if (esc == std::string::npos)
        return line;
    // Skips ESC and the 8 characters "fgRRGGBB"; e.g. "3/7 09:05 \033fg00FF00ERR : x" becomes "ERR
    // : x", and a line without ESC is returned whole.
    return line.substr(esc + 9);
}

}  // namespace

// The private folder goes when the process ends.
struct ConfigFolder {
    std::string path = MakeConfigDir();
    ~ConfigFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string &ConfigDir()
{
    // The function-local static makes the folder on the first call and removes it, with everything
    // in it, when the process exits.
    static const ConfigFolder folder;
    return folder.path;
}

std::string PortMapDir()
{
    return ConfigDir() + "/tq7xx-access/dosdevices";
}

namespace {
bool g_started = false;
}

void StartProgram()
{
    // Repeated calls do nothing, so every test may call it; StopProgram clears the flag again.
    if (g_started)
        return;
    g_started = true;
    // Makes the folder and sets XDG_CONFIG_HOME before the engine starts.
    ConfigDir();
    // The event log reads and writes "hist.dat" in the working directory.
    if (chdir(ConfigDir().c_str()) != 0)
        throw std::runtime_error("chdir failed");

    static char arg0[] = "tq7xx-comms-tests";
    static char *argv[] = {arg0, nullptr};
    if (!InitCVIRTE(nullptr, argv, nullptr))
        throw std::runtime_error("engine did not start");
    // Every popup is recorded with the count of log lines written by then, so a test can check
    // that the log entry already existed while the popup was open; the default answer is returned
    // at once.
    engine::testing::SetPopupResponder([](const engine::testing::PopupRequest &request) {
        g_popups.push_back({request.title, request.text, static_cast<int>(LogLines().size())});
        return engine::testing::PopupAnswer{};
    });
    RegisterTq7xxUirCallbacks();
    RegisterHistoryUirCallbacks();
    // All three panels must load; a handle of 0 or less from any of them stops the start with an
    // exception.
    mainPanel = LoadPanel(0, "tq7xx.uir", PNL_MAIN);
    settingsPanel = LoadPanel(0, "tq7xx.uir", PNL_SETTINGS);
    historyHandle = LoadPanel(0, "history.uir", PNL_HISTORY);
    if (mainPanel <= 0 || settingsPanel <= 0 || historyHandle <= 0)
        throw std::runtime_error("panels did not load");
    InitHistoryViewer(0, 0);
}

void StopProgram()
{
    if (!g_started)
        return;
    // The responder is removed before CloseCVIRTE, so popups shown while the engine closes are not
    // recorded.
    engine::testing::ClearPopupResponder();
    CloseCVIRTE();
    // With the handles zeroed, LogLines returns an empty list once the program is stopped.
    mainPanel = settingsPanel = historyHandle = 0;
    g_started = false;
}

const std::vector<Popup> &Popups()
{
    return g_popups;
}

void ClearPopups()
{
    g_popups.clear();
}

std::vector<std::string> LogLines()
{
    // Before StartProgram or after StopProgram there is no log panel, so there are no lines.
    if (historyHandle <= 0)
        return {};
    int count = 0;
    GetNumListItems(historyHandle, HISTORY_LIST, &count);
    std::vector<std::string> lines;
    for (int i = g_logStart; i < count; ++i) {
        int length = 0;
        GetLabelLengthFromIndex(historyHandle, HISTORY_LIST, i, &length);
        // One byte more for the terminator the label call writes; the resize then cuts the string
        // at its first NUL.
        std::string label(static_cast<size_t>(length) + 1, '\0');
        GetLabelFromIndex(historyHandle, HISTORY_LIST, i, label.data());
        label.resize(std::strlen(label.c_str()));
        lines.push_back(StripLine(label));
    }
    return lines;
}

void ClearLog()
{
    int count = 0;
    GetNumListItems(historyHandle, HISTORY_LIST, &count);
    // Later LogLines calls start at this index, so lines written before it are no longer seen.
    g_logStart = count;
}

int CountLog(const std::string &prefix)
{
    int n = 0;
    // Counts lines that start with the prefix; rfind from position 0 can match only there.
    for (const auto &line : LogLines())
        if (line.rfind(prefix, 0) == 0)
            ++n;
    return n;
}

// ---- PtyPort -------------------------------------------------------------------

PtyPort::PtyPort(int comNumber) : m_number(comNumber)
{
    // openpty gives the master end, which the test keeps, and the slave end, whose device path
    // becomes the port.
    if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    m_device = ttyname(m_slave);
    // The far end is raw too, so bytes pass unchanged both ways.
    struct termios tio;
    tcgetattr(m_master, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_master, TCSANOW, &tio);
    // With a non-blocking master, write and read below wait through poll instead of blocking in
    // the system call.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_link = PortMapDir() + "/com" + std::to_string(comNumber);
    // The guard link for this number is replaced by a link to the slave device.
    std::filesystem::remove(m_link);
    std::filesystem::create_symlink(m_device, m_link);
}

PtyPort::~PtyPort()
{
    vanish();
}

void PtyPort::write(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // When the buffer is full the write makes no progress; the loop then waits up to 100 ms
        // for room and tries again until every byte is out.
        ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else {
            struct pollfd p = {m_master, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

std::vector<PtyPort::Byte> PtyPort::read(size_t count, double seconds)
{
    std::vector<Byte> got;
    // The deadline is fixed when the call starts, so several short chunks share one time budget.
    double end = Now() + seconds;
    while (got.size() < count) {
        double left = end - Now();
        if (left <= 0)
            break;
        struct pollfd p = {m_master, POLLIN, 0};
        // The +1 ms keeps the timeout above zero when less than a millisecond is left; e.g. 0.0004
        // s left waits 1 ms.
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        unsigned char chunk[256];
        // A failed read returns -1, and the loop below then adds nothing.
        ssize_t n = ::read(m_master, chunk, sizeof chunk);
        // All bytes of one chunk share the time at which it was read.
        double at = Now();
        for (ssize_t i = 0; i < n; ++i)
            got.push_back({chunk[i], at});
    }
    return got;
}

void PtyPort::vanish()
{
    // The guard goes back at once, so a program reopening this COM number finds a device that does
    // not exist instead of the closed pseudo-terminal.
    if (!m_link.empty()) {
        std::filesystem::remove(m_link);
        Guard(ConfigDir(), m_number);
    }
    m_link.clear();
    if (m_slave >= 0)
        close(m_slave);
    if (m_master >= 0)
        close(m_master);
    // Both are set to -1, so a later call, such as the destructor's after an explicit vanish,
    // closes nothing twice.
    m_slave = m_master = -1;
}

// ---- Sim -----------------------------------------------------------------------

std::string SimPath()
{
    return ExecutableDir() + "/tq7xx-sim";
}

Sim::Sim(int comNumber, const std::vector<std::string> &arguments, const std::string &wireLog)
    : m_number(comNumber)
{
    // The simulator publishes its port in the folder it inherits.
    ConfigDir();
    // The arguments are "--com n", then "--wire-log path" when one is given, then the caller's
    // own.
    std::vector<std::string> args = {SimPath(), "--com", std::to_string(comNumber)};
    if (!wireLog.empty()) {
        args.push_back("--wire-log");
        args.push_back(wireLog);
    }
    args.insert(args.end(), arguments.begin(), arguments.end());

    int out[2];
    // Without a pipe the simulator is not started and started() stays false.
    if (pipe(out) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child's standard output goes into the pipe; if execv fails the child exits with 127,
        // which closes the pipe and ends the wait below.
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    m_stdout = out[0];

    std::string text;
    double end = Now() + 10.0;
    // Reads one byte at a time for up to 10 s; a line starting "ready COMn" for this number marks
    // the simulator as started, other lines are dropped, and end of file stops the wait.
    while (Now() < end) {
        struct pollfd p = {m_stdout, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (::read(m_stdout, &c, 1) != 1)
            break;
        if (c != '\n') {
            text += c;
            continue;
        }
        if (text.rfind("ready COM" + std::to_string(comNumber), 0) == 0) {
            m_readyLine = text;
            m_ready = true;
            break;
        }
        text.clear();
    }
}

Sim::~Sim()
{
    stop();
}

void Sim::stop()
{
    if (m_pid > 0) {
        // SIGTERM first, then up to 3 s checked every 10 ms for the child to exit; after that,
        // SIGKILL and a blocking wait reap it.
        kill(m_pid, SIGTERM);
        int status = 0;
        double end = Now() + 3.0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Now() > end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            usleep(10000);
        }
    }
    // Puts the guard back only if the simulator left no link of its own for this number, since
    // Guard keeps any existing link.
    if (m_pid > 0)
        Guard(ConfigDir(), m_number);
    m_pid = -1;
    if (m_stdout >= 0)
        close(m_stdout);
    m_stdout = -1;
}

// ---- helpers ----------------------------------------------------------------------

double Now()
{
    using namespace std::chrono;
    // Seconds on the steady clock, whose starting point is arbitrary, so only differences between
    // calls mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::vector<WireEntry> ReadWireLog(const std::string &path)
{
    // One line per chunk: seconds, "rx" or "tx", the bytes with C escapes.
    std::vector<WireEntry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos)
            continue;
        WireEntry e;
        // e.g. "0.50 rx  a\tb" gives at 0.5, dir "rx" and the bytes " a", tab, "b": the first
        // blank after the direction is the separator, and the second belongs to the bytes.
        e.at = std::strtod(line.c_str(), nullptr);
        e.dir = line.substr(first + 1, second - first - 1);
        // The bytes follow the single blank; they may begin with blanks.
        std::string escaped = line.substr(second + 1);
        for (size_t i = 0; i < escaped.size(); ++i) {
            char c = escaped[i];
            // A backslash at the very end is kept as itself.
            if (c != '\\' || i + 1 >= escaped.size()) {
                e.bytes += c;
                continue;
            }
            char k = escaped[++i];
            switch (k) {
            case 'r': e.bytes += '\r'; break;
            case 'n': e.bytes += '\n'; break;
            case 't': e.bytes += '\t'; break;
            case 'x':
                // "\x" always takes the next two characters as hex digits.
                e.bytes += static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            // Any other escaped character stands for itself, so "\\" gives one backslash.
            default: e.bytes += k; break;
            }
        }
        entries.push_back(e);
    }
    return entries;
}

std::string GoodRecord()
{
    // The record is 99 characters long, with "End" as its last three.
    return "TQ:753;E:95;MAX:81;MIN:70;DIF:11;AVG:75;HAL:100;TC:72;TEF:0;LAL:50;AMB:72;PRN:1;"
           "IR:75;CF:0;LF:0;End";
}

std::string RecordPaddedTo(size_t length)
{
    std::string body = GoodRecord();
    // Cuts "End" off, leaving 96 characters.
    body.resize(body.size() - 3);
    // Filler the parser skips; it holds no "d", so only the last letter of
    // "End" fires the receive event.
    body.append(length - body.size() - 3, '-');
    // The result is exactly length characters long; e.g. 120 gives the 96 characters, 21 dashes
    // and "End". A length of at least 99 is required.
    return body + "End";
}

}  // namespace commstest
