// A fleet on one broker: N simulated units (tq7xx-sim on pseudo-terminals,
// published as COM1..COMN in a private port map), each read by its own
// headless logger (tq7xx-log run --interval 1, the unit's fastest pace)
// publishing to one private Mosquitto broker on 127.0.0.1, and this program
// subscribed to every logger's readings.
//
// What it measures over a window of D seconds, once every logger has
// published its first reading:
// - records lost: the records the simulators finished sending in the window
//   (their record logs) against the readings received, matched by unit and
//   temperature (each unit sends a rising run of temperatures, so each
//   record's temperature names it);
// - latency: from the simulator's write of a record's last byte (its record
//   log, steady clock) to this program's receipt of the reading (the same
//   clock);
// - CPU: utime + stime of every logger, simulator, the broker and this
//   program from /proc/<pid>/stat over the window, and the threads' run
//   time from /proc/<pid>/task/*/schedstat (nanoseconds, not the tick's
//   10 ms), each logger as a ratio to its own simulator.
//
// With --outage, the case of a lab whose broker goes away and whose loggers
// are restarted meanwhile: 10 s into the window the broker is stopped (it
// saves its state, as a service stop does), 15 s later every logger is
// stopped (SIGTERM, a 5-s grace period) and started again, and 60 s after its
// stop the broker starts again. The subscriber holds a persistent session;
// every logger keeps a store of its own and writes a CSV row per record.
// What counts: every row of every logger's CSV file (the records the loggers
// took in, before and after their restart) against the readings received,
// matched by unit and temperature, and the readings' numbers (seq), which
// must run from 1 without a gap across the restart.
//
// Usage: fleet_bench BIN_DIR UNITS [SECONDS] [--outage]. Exit status 0 when
// every record reached the subscriber, 1 when one did not or the fleet did
// not come up, 2 on a usage error.
#include <mosquitto.h>

#include "support/broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The first temperature a unit sends; each record one degree more.
constexpr int kFirstTemperature = 1000;
// How fast the loggers are started.
constexpr double kLoggersStartedPerSecond = 20;
// After the window, how long the last records get to arrive.
constexpr double kDrainSeconds = 10.0;

double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void SleepFor(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A child that gets SIGKILL when this program dies, so a crashed bench
// leaves no fleet behind. `out`: a file for its stdout and stderr, or a pipe
// (`pipeOut` gets the read end) when empty.
pid_t Spawn(const std::vector<std::string> &argv, const std::string &out, int *pipeOut = nullptr)
{
    int fds[2] = {-1, -1};
    if (pipeOut && pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file >= 0) {
            dup2(file, STDERR_FILENO);
            if (!pipeOut)
                dup2(file, STDOUT_FILENO);
        }
        if (pipeOut)
            dup2(fds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0)
            dup2(null, STDIN_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    if (pipeOut) {
        close(fds[1]);
        if (pid > 0)
            *pipeOut = fds[0];
        else
            close(fds[0]);
    }
    return pid;
}

// Reads the child's stdout until a line starts with `expected`.
bool WaitForLine(int fd, const std::string &expected, double seconds)
{
    std::string text;
    const double end = Now() + seconds;
    while (Now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        text.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            if (text.compare(start, expected.size(), expected) == 0)
                return true;
        text.erase(0, start);
    }
    return false;
}

void EndAll(const std::vector<pid_t> &pids, int signal, double seconds)
{
    for (pid_t p : pids)
        if (p > 0)
            kill(p, signal);
    std::vector<pid_t> left(pids);
    const double end = Now() + seconds;
    while (!left.empty() && Now() < end) {
        std::erase_if(left, [](pid_t p) { return p <= 0 || waitpid(p, nullptr, WNOHANG) != 0; });
        if (!left.empty())
            SleepFor(0.02);
    }
    for (pid_t p : left) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
}

struct Cpu {
    long long ticks = 0;  // utime + stime, whole process
    long long ns = 0;     // run time of its threads
};

Cpu ProcessCpu(pid_t pid)
{
    Cpu cpu;
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream stat(base + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        // The name in parentheses may hold spaces: count fields after it.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; rest >> field; ++i) {
            if (i == 14)
                utime = std::atoll(field.c_str());
            if (i == 15) {
                stime = std::atoll(field.c_str());
                break;
            }
        }
        cpu.ticks = utime + stime;
    }
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator(base + "/task", ec)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long ns = 0;
        if (schedstat >> ns)
            cpu.ns += ns;
    }
    return cpu;
}

// Busy and total jiffies of the whole machine.
std::pair<long long, long long> MachineCpu()
{
    std::ifstream stat("/proc/stat");
    std::string cpu;
    long long v, total = 0, idle = 0;
    stat >> cpu;
    for (int i = 0; i < 8 && stat >> v; ++i) {
        total += v;
        if (i == 3 || i == 4)  // idle, iowait
            idle += v;
    }
    return {total - idle, total};
}

std::string LoadAverage()
{
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - (p > 0 ? 1 : 0);
    return v[std::min(i, v.size() - 1)];
}

// Readings received: per unit, temperature -> receipt times.
struct Inbox {
    std::mutex mutex;
    std::vector<std::map<int, std::vector<double>>> units;
    std::vector<std::map<long long, int>> seqs;  // per unit: seq -> copies
    long long messages = 0;
    long long unparsed = 0;
    bool subscribed = false;
};

void OnMessage(mosquitto *, void *context, const mosquitto_message *m)
{
    const double t = Now();
    auto *inbox = static_cast<Inbox *>(context);
    // fleet/<unit>/reading
    int unit = 0;
    const char *temperature =
        m->payloadlen > 0 ? std::strstr(static_cast<const char *>(m->payload), "\"temperature\":") : nullptr;
    std::lock_guard lock(inbox->mutex);
    ++inbox->messages;
    if (std::sscanf(m->topic, "fleet/%d/reading", &unit) != 1 || unit < 1 ||
        unit > static_cast<int>(inbox->units.size()) || !temperature) {
        ++inbox->unparsed;
        return;
    }
    const int value = std::atoi(temperature + 14);
    inbox->units[static_cast<size_t>(unit - 1)][value].push_back(t);
    if (const char *seq = std::strstr(static_cast<const char *>(m->payload), "\"seq\":"))
        ++inbox->seqs[static_cast<size_t>(unit - 1)][std::atoll(seq + 6)];
}

struct SentRecord {
    double time;
    int temperature;
};

std::vector<SentRecord> ReadRecordLog(const std::string &path)
{
    std::vector<SentRecord> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t ir = line.find(";IR:");
        if (ir == std::string::npos)
            continue;
        out.push_back({std::atof(line.c_str()), std::atoi(line.c_str() + ir + 4)});
    }
    return out;
}

// The temperatures of a logger's CSV rows (the third column).
std::vector<int> ReadRows(const std::string &path)
{
    std::vector<int> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find(',');
        const size_t b = a == std::string::npos ? a : line.find(',', a + 1);
        if (b == std::string::npos || line.compare(0, 9, "timestamp") == 0)
            continue;
        out.push_back(std::atoi(line.c_str() + b + 1));
    }
    return out;
}

int Usage()
{
    std::fprintf(stderr, "usage: fleet_bench BIN_DIR UNITS [SECONDS] [--outage]\n"
                         "  UNITS 1 to 1000 simulated units, each with its own tq7xx-log;\n"
                         "  SECONDS the measured window (default 60; with --outage at least 120)\n"
                         "  --outage: the broker away for 60 s, every logger restarted meanwhile\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool outage = argc > 3 && std::strcmp(argv[argc - 1], "--outage") == 0;
    if (outage)
        --argc;
    if (argc < 3 || argc > 4)
        return Usage();
    const std::string bin = std::filesystem::absolute(argv[1]).string();
    const int units = std::atoi(argv[2]);
    const double seconds = std::max(argc > 3 ? std::atof(argv[3]) : 60.0, outage ? 120.0 : 0.0);
    if (units < 1 || units > 1000 || !(seconds > 0))
        return Usage();
    const std::string simPath = bin + "/tq7xx-sim";
    const std::string logPath = bin + "/tq7xx-log";
    if (access(simPath.c_str(), X_OK) != 0 || access(logPath.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "fleet_bench: no tq7xx-sim or tq7xx-log in %s\n", bin.c_str());
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);

    char pattern[] = "/tmp/tq7xx-fleet-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("fleet_bench: mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    // The port map and anything else the programs keep go to a private
    // configuration folder; the loggers run without a display.
    std::filesystem::create_directories(folder + "/config");
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    unsetenv("STATE_DIRECTORY");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");

    // The broker: loopback only, a port free now, its own configuration.
    const int port = testsupport::freeLoopbackPort();
    {
        const passwd *pw = getpwuid(geteuid());
        std::ofstream conf(folder + "/mosquitto.conf");
        conf << "listener " << port << " 127.0.0.1\n"
             << "allow_anonymous true\n"
             << "user " << (pw ? pw->pw_name : "root") << "\n"
             << "log_dest file " << folder << "/mosquitto.log\n"
             << "log_type error\nlog_type warning\nlog_type notice\n"
             << (outage ? "persistence true\npersistence_location " + folder + "/\n" : "persistence false\n")
             << "max_queued_messages 0\n";
    }
    pid_t broker = Spawn({TQ7XX_MOSQUITTO_PATH, "-c", folder + "/mosquitto.conf"}, folder + "/mosquitto.out");
    for (const double end = Now() + 10; !testsupport::acceptsConnections(port);) {
        if (Now() > end || broker <= 0) {
            std::fprintf(stderr, "fleet_bench: the broker did not start (%s)\n", folder.c_str());
            EndAll({broker}, SIGKILL, 1);
            return 1;
        }
        SleepFor(0.02);
    }

    Inbox inbox;
    inbox.units.resize(static_cast<size_t>(units));
    inbox.seqs.resize(static_cast<size_t>(units));
    mosquitto_lib_init();
    // Through an outage, the broker keeps what arrives for a persistent session.
    mosquitto *sub = mosquitto_new("fleet-bench", !outage, &inbox);
    mosquitto_int_option(sub, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(sub, [](mosquitto *m, void *, int rc) {
        if (rc == 0)
            mosquitto_subscribe(m, nullptr, "fleet/+/reading", 1);
    });
    mosquitto_subscribe_callback_set(sub, [](mosquitto *, void *context, int, int, const int *) {
        auto *inbox = static_cast<Inbox *>(context);
        std::lock_guard lock(inbox->mutex);
        inbox->subscribed = true;
    });
    mosquitto_message_callback_set(sub, OnMessage);
    mosquitto_connect(sub, "127.0.0.1", port, 60);
    mosquitto_loop_start(sub);
    for (const double end = Now() + 10;;) {
        {
            std::lock_guard lock(inbox.mutex);
            if (inbox.subscribed)
                break;
        }
        if (Now() > end) {
            std::fprintf(stderr, "fleet_bench: the subscriber did not subscribe\n");
            EndAll({broker}, SIGKILL, 1);
            return 1;
        }
        SleepFor(0.02);
    }

    // Temperatures that rise by one a record, enough for the whole bench.
    const int records = static_cast<int>(seconds) + 900;
    {
        std::ofstream temps(folder + "/temps.txt");
        for (int i = 0; i < records; ++i)
            temps << kFirstTemperature + i << (i + 1 < records ? "," : "\n");
    }

    std::vector<pid_t> sims, loggers;
    bool fleetUp = true;
    for (int i = 1; i <= units && fleetUp; ++i) {
        const std::string n = std::to_string(i);
        int out = -1;
        const pid_t pid = Spawn({simPath, "--com", n, "--interval", "1", "--temps-file", folder + "/temps.txt",
                                 "--record-log", folder + "/records-" + n + ".log"},
                                folder + "/sim-" + n + ".err", &out);
        sims.push_back(pid);
        if (pid <= 0 || !WaitForLine(out, "ready COM" + n + " ", 10)) {
            std::fprintf(stderr, "fleet_bench: simulator %d did not start\n", i);
            fleetUp = false;
        }
        if (out >= 0)
            close(out);
    }
    // The loggers start a few at a time: hundreds starting at once (each a
    // Qt process, a unit search and a broker connection) starve the broker
    // until keep-alives run out, and the reconnections feed the storm.
    const std::string mqtt = "127.0.0.1:" + std::to_string(port);
    auto startLoggers = [&] {
        loggers.clear();
        for (int i = 1; i <= units && fleetUp; ++i) {
            const std::string n = std::to_string(i);
            std::vector<std::string> args{logPath, "run", "--com", n, "--interval", "1", "--mqtt", mqtt,
                                          "--topic", "fleet/" + n, "--store", folder + "/store-" + n};
            if (outage)
                args.insert(args.end(), {"--csv", folder + "/rows-" + n + ".csv", "--grace", "5"});
            loggers.push_back(Spawn(args, folder + "/log-" + n + ".err"));
            SleepFor(1.0 / kLoggersStartedPerSecond);
        }
    };
    startLoggers();

    // Up: every logger has published a reading.
    const double upBy = Now() + 30 + 0.5 * units;
    int up = 0;
    while (fleetUp) {
        {
            std::lock_guard lock(inbox.mutex);
            up = static_cast<int>(std::count_if(inbox.units.begin(), inbox.units.end(),
                                                [](const auto &u) { return !u.empty(); }));
        }
        if (up == units)
            break;
        if (Now() > upBy) {
            std::fprintf(stderr, "fleet_bench: %d of %d loggers published within %.0f s\n", up, units,
                         30 + 0.5 * units);
            fleetUp = false;
        }
        SleepFor(0.1);
    }
    SleepFor(2);  // the start-up's own CPU is not the fleet's

    if (outage && fleetUp) {
        const std::vector<std::string> brokerArgs{TQ7XX_MOSQUITTO_PATH, "-c", folder + "/mosquitto.conf"};
        const double t0 = Now();
        SleepFor(10);
        EndAll({broker}, SIGTERM, 10);
        const double stopped = Now();
        std::printf("broker stopped at %.1f s\n", stopped - t0);
        SleepFor(15);
        const double restartBegin = Now();
        EndAll(loggers, SIGTERM, 30);
        startLoggers();
        std::printf("loggers stopped and started again at %.1f s to %.1f s\n", restartBegin - t0, Now() - t0);
        SleepFor(std::max(0.0, stopped + 60 - Now()));
        broker = Spawn(brokerArgs, folder + "/mosquitto-2.out");
        for (const double end = Now() + 10; !testsupport::acceptsConnections(port) && Now() < end;)
            SleepFor(0.02);
        const double back = Now();
        std::printf("broker back at %.1f s (away %.1f s)\n", back - t0, back - stopped);
        SleepFor(std::max(0.0, t0 + seconds - Now()));
        EndAll(loggers, SIGTERM, 30);
        EndAll(sims, SIGTERM, 5);

        // Every row a logger wrote against the readings received; the
        // stored ones may still be on their way.
        long long rows = 0, matched = 0, duplicates = 0, gaps = 0, seqCopies = 0, unnumbered = 0;
        const double drainBegin = Now();
        for (const double end = Now() + 60;;) {
            rows = matched = duplicates = 0;
            std::lock_guard lock(inbox.mutex);
            for (int u = 0; u < units; ++u)
                for (int t : ReadRows(folder + "/rows-" + std::to_string(u + 1) + ".csv")) {
                    ++rows;
                    const auto it = inbox.units[static_cast<size_t>(u)].find(t);
                    if (it != inbox.units[static_cast<size_t>(u)].end()) {
                        ++matched;
                        duplicates += static_cast<long long>(it->second.size()) - 1;
                    }
                }
            if (matched == rows || Now() > end)
                break;
            SleepFor(0.5);
        }
        {
            std::lock_guard lock(inbox.mutex);
            for (int u = 0; u < units; ++u) {
                const auto &seqs = inbox.seqs[static_cast<size_t>(u)];
                long long count = 0;
                for (const auto &[seq, copies] : seqs) {
                    count += copies;
                    seqCopies += copies - 1;
                }
                if (!seqs.empty())
                    gaps += seqs.rbegin()->first - static_cast<long long>(seqs.size()) + (seqs.begin()->first - 1);
                long long readings = 0;
                for (const auto &[t, times] : inbox.units[static_cast<size_t>(u)])
                    readings += static_cast<long long>(times.size());
                unnumbered += readings - count;
            }
        }
        mosquitto_disconnect(sub);
        mosquitto_loop_stop(sub, false);
        mosquitto_destroy(sub);
        mosquitto_lib_cleanup();
        EndAll({broker}, SIGTERM, 5);
        std::printf("units %d, outage case over %.1f s: rows written %lld, readings matched %lld, lost %lld, "
                    "received twice %lld; numbers missing %lld, numbers seen twice %lld, readings without a "
                    "number %lld; all in %.1f s after the loggers stopped\n",
                    units, seconds, rows, matched, rows - matched, duplicates, gaps, seqCopies, unnumbered,
                    Now() - drainBegin);
        if (rows == 0 || matched != rows || gaps != 0) {
            std::fprintf(stderr, "fleet_bench: records lost; files kept in %s\n", folder.c_str());
            return 1;
        }
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        return 0;
    }

    auto cpuOf = [](const std::vector<pid_t> &pids) {
        std::vector<Cpu> v;
        for (pid_t p : pids)
            v.push_back(ProcessCpu(p));
        return v;
    };
    const std::string loadBefore = LoadAverage();
    const auto machineBefore = MachineCpu();
    const std::vector<Cpu> simBefore = cpuOf(sims), logBefore = cpuOf(loggers);
    const Cpu brokerBefore = ProcessCpu(broker), selfBefore = ProcessCpu(getpid());
    const double t0 = Now();
    if (fleetUp)
        SleepFor(seconds);
    const double t1 = Now();
    const std::vector<Cpu> simAfter = cpuOf(sims), logAfter = cpuOf(loggers);
    const Cpu brokerAfter = ProcessCpu(broker), selfAfter = ProcessCpu(getpid());
    const auto machineAfter = MachineCpu();
    const std::string loadAfter = LoadAverage();

    // What the simulators finished sending in the window, and whether it has
    // all arrived; the drain waits for stragglers, never for the lost.
    auto sentInWindow = [&] {
        std::vector<std::vector<SentRecord>> sent;
        for (int i = 1; i <= units; ++i) {
            std::vector<SentRecord> all = ReadRecordLog(folder + "/records-" + std::to_string(i) + ".log");
            std::erase_if(all, [&](const SentRecord &r) { return r.time < t0 || r.time > t1; });
            sent.push_back(std::move(all));
        }
        return sent;
    };
    std::vector<std::vector<SentRecord>> sent;
    long long sentCount = 0, matched = 0;
    for (const double end = Now() + kDrainSeconds; fleetUp;) {
        sent = sentInWindow();
        sentCount = matched = 0;
        std::lock_guard lock(inbox.mutex);
        for (size_t u = 0; u < sent.size(); ++u)
            for (const SentRecord &r : sent[u]) {
                ++sentCount;
                matched += inbox.units[u].count(r.temperature);
            }
        if (matched == sentCount || Now() > end)
            break;
        SleepFor(0.2);
    }

    EndAll(loggers, SIGTERM, 15);
    EndAll(sims, SIGTERM, 5);
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(sub);
    mosquitto_lib_cleanup();
    EndAll({broker}, SIGTERM, 5);
    if (!fleetUp) {
        std::fprintf(stderr, "fleet_bench: files kept in %s\n", folder.c_str());
        return 1;
    }

    std::vector<double> latencies;
    long long duplicates = 0;
    for (size_t u = 0; u < sent.size(); ++u)
        for (const SentRecord &r : sent[u]) {
            const auto it = inbox.units[u].find(r.temperature);
            if (it == inbox.units[u].end())
                continue;
            latencies.push_back(it->second.front() - r.time);
            duplicates += static_cast<long long>(it->second.size()) - 1;
        }

    std::vector<double> ratioTicks, ratioNs, logPct, simPct;
    long long logTicks = 0, simTicks = 0, logNs = 0, simNs = 0;
    const double window = t1 - t0;
    for (size_t i = 0; i < loggers.size(); ++i) {
        const long long lt = logAfter[i].ticks - logBefore[i].ticks, st = simAfter[i].ticks - simBefore[i].ticks;
        const long long ln = logAfter[i].ns - logBefore[i].ns, sn = simAfter[i].ns - simBefore[i].ns;
        logTicks += lt;
        simTicks += st;
        logNs += ln;
        simNs += sn;
        if (st > 0)
            ratioTicks.push_back(static_cast<double>(lt) / static_cast<double>(st));
        if (sn > 0)
            ratioNs.push_back(static_cast<double>(ln) / static_cast<double>(sn));
        logPct.push_back(100.0 * static_cast<double>(ln) * 1e-9 / window);
        simPct.push_back(100.0 * static_cast<double>(sn) * 1e-9 / window);
    }
    auto pctOfCore = [&](const Cpu &a, const Cpu &b) {
        return 100.0 * static_cast<double>(b.ns - a.ns) * 1e-9 / window;
    };
    const double machineBusy = 100.0 * static_cast<double>(machineAfter.first - machineBefore.first) /
                               static_cast<double>(std::max(1LL, machineAfter.second - machineBefore.second));

    std::printf("units %d, window %.1f s, load average %s at the start, %s at the end\n", units, window,
                loadBefore.c_str(), loadAfter.c_str());
    std::printf("records sent %lld, readings matched %lld, lost %lld, received twice %lld, "
                "messages %lld (%lld not a reading)\n",
                sentCount, matched, sentCount - matched, duplicates, inbox.messages, inbox.unparsed);
    std::printf("latency ms: median %.2f, p90 %.2f, p99 %.2f, worst %.2f (over %zu)\n",
                1e3 * Percentile(latencies, 0.5), 1e3 * Percentile(latencies, 0.9),
                1e3 * Percentile(latencies, 0.99), 1e3 * Percentile(latencies, 1.0), latencies.size());
    std::printf("cpu logger/simulator: stat ticks %.2f median of %zu units (%.2f to %.2f), all loggers over "
                "all simulators %.2f (%lld / %lld ticks); thread run time %.2f median (%.2f to %.2f)\n",
                Percentile(ratioTicks, 0.5), ratioTicks.size(), Percentile(ratioTicks, 0),
                Percentile(ratioTicks, 1.0), static_cast<double>(logTicks) / static_cast<double>(std::max(1LL, simTicks)),
                logTicks, simTicks, Percentile(ratioNs, 0.5), Percentile(ratioNs, 0), Percentile(ratioNs, 1.0));
    std::printf("cpu %% of a core: logger %.3f median (all %.1f), simulator %.3f median (all %.1f), "
                "broker %.2f, subscriber %.2f (thread run time); machine busy %.1f %% of its %ld cores\n",
                Percentile(logPct, 0.5), 100.0 * static_cast<double>(logNs) * 1e-9 / window,
                Percentile(simPct, 0.5), 100.0 * static_cast<double>(simNs) * 1e-9 / window,
                pctOfCore(brokerBefore, brokerAfter), pctOfCore(selfBefore, selfAfter), machineBusy,
                sysconf(_SC_NPROCESSORS_ONLN));
    if (sentCount != matched) {
        std::fprintf(stderr, "fleet_bench: records lost; files kept in %s\n", folder.c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
