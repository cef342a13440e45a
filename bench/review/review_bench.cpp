// A month-long run opened for review: a 30-day run at a record a second
// (2 592 000 rows, about 180 MB), written by the bench itself with the run
// writer's own rows, then opened through the program's code
// (OpenRunReview) in a review window, offscreen.
//
//  - time to on screen and idle: from the call until the reading is done,
//    the chart holds the run and the window is painted; against `wc -l` on
//    the same file and against a floor, the same file read in 1 MiB pieces
//    with its line ends counted, in this process;
//  - memory: the peak resident size over the opening, less the size before
//    (a small run opened and closed first, so Qt's own first-window costs
//    are not charged), against the chart history's bound: at most 1.2;
//  - repaint: the chart repainted after each of 200 zoom and pan steps over
//    the run, against 16 ms and against a floor, a bare widget of the same
//    size filled and painted as many times.
//
//   review_bench [rounds]     (files in $TMPDIR/tq7xx-review-bench, kept)
//
// Exits 1 when the opening takes over 2 s, the memory passes 1.2 or the
// slowest repaint passes 16 ms.
#include "engine/review.h"
#include "engine/ui.h"
#include "unit/runrow.h"
#include "review/review.h"
#include "support/engine.h"
#include "ui/stripchart/charthistory.h"
#include "ui/stripchart/stripchart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long long kRows = 30LL * 86400;

double cpu()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long statusKiB(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string k;
    while (status >> k) {
        if (k == key) {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

long long fileSize(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// A run as the program writes it: the header, one row a second with the
// writer's own text, a cure's slow rise and fall with ripples crossing the
// high level now and then, and the sidecar.
std::string writeRun(const std::string &folder, const std::string &name, long long rows)
{
    const std::string csv = folder + "/" + name + ".csv";
    const time_t start = 1797000000;
    const std::string done = csv + ".done";
    if (fileSize(done) == 0 && fileSize(csv) > 0)
        return csv;
    std::FILE *f = std::fopen(csv.c_str(), "w");
    if (!f)
        return std::string();
    std::string chunk = runrow::Header();
    for (long long i = 0; i < rows; ++i) {
        runrow::Row r;
        r.when = start + 1 + time_t(i);
        r.elapsedSeconds = double(i + 1);
        const double x = double(i) / double(rows);
        r.temperature = int(80 + 90 * std::sin(3.14159 * x * 6) * std::sin(3.14159 * x * 6)
                            + 6 * std::sin(double(i) / 97.0));
        r.hasThermocouple = i % 7 != 0;
        r.thermocouple = r.temperature + 3;
        r.highAlarmLevel = 150;
        r.lowAlarmLevel = 60;
        r.highAlarm = r.temperature > 150;
        r.lowAlarm = r.temperature < 60;
        r.maximum = r.minimum = r.average = r.temperature;
        r.emissivity = 0.95;
        chunk += runrow::FormatRow(r);
        if (chunk.size() > (1 << 20)) {
            std::fwrite(chunk.data(), 1, chunk.size(), f);
            chunk.clear();
        }
    }
    std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
    runrow::Facts facts;
    facts.model = 753;
    facts.port = "COM1";
    facts.printInterval = 1;
    facts.version = "bench";
    facts.start = start;
    facts.end = start + time_t(rows);
    facts.rows = rows;
    facts.ended = "user stop";
    std::ofstream(folder + "/" + name + ".json") << runrow::FormatFacts(facts);
    std::ofstream(done).flush();
    return csv;
}

double wcLines(const std::string &path)
{
    const double t0 = now();
    const std::string command = "wc -l < '" + path + "' > /dev/null";
    if (std::system(command.c_str()) != 0)
        return -1;
    return now() - t0;
}

double countLines(const std::string &path, long long *lines)
{
    const double t0 = now();
    const int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    long long n = 0;
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0)
        for (const char *p = buffer.data(), *end = p + got; (p = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)))); ++p)
            ++n;
    close(fd);
    *lines = n;
    return now() - t0;
}

StripChart *chartOf(const QString &title)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w->findChild<StripChart *>();
    return nullptr;
}

// Opens a run and waits for it to be read, shown and painted; the seconds.
double openAndSettle(const std::string &csv, int *window)
{
    const double t0 = now();
    *window = OpenRunReview(csv.c_str());
    // Waiting as the program's event loop waits: asleep until an event
    // comes (a spinning wait would take a core from the reading).
    while (*window > 0 && !RunReviewReady(*window))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ProcessSystemEvents();
    ProcessDrawEvents();
    return now() - t0;
}

class Bare : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x0D, 0x11, 0x17));
        p.setPen(Qt::yellow);
        p.drawLine(0, height() / 2, width(), height() / 2);
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const char *tmp = std::getenv("TMPDIR");
    const std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tq7xx-review-bench";
    mkdir(folder.c_str(), 0700);
    std::printf("writing the runs (once; kept in %s)...\n", folder.c_str());
    std::fflush(stdout);
    const std::string month = writeRun(folder, "2026-11-18_00-00-00_TQ753", kRows);
    const std::string small = writeRun(folder, "2026-11-17_00-00-00_TQ753", 3600);
    if (month.empty() || small.empty()) {
        std::printf("could not write the runs in %s\n", folder.c_str());
        return 2;
    }
    std::printf("the month: %lld rows, %.1f MB\n", kRows, fileSize(month) / 1e6);
    if (!testsupport::startEngine("review_bench")) {
        std::printf("no engine\n");
        return 2;
    }

    // Qt's first window, fonts and the like, not charged to the run.
    int window = 0;
    openAndSettle(small, &window);
    DiscardReviewWindow(window);
    ProcessSystemEvents();

    ChartHistory shape;
    shape.configure(4, 1.0);
    const double boundKiB = double(shape.boundBytes()) / 1024.0;

    bool ok = true;
    std::vector<double> opens, wcs, floors, memory;
    for (int round = 0; round < rounds; ++round) {
        long long lines = 0;
        const double wc = wcLines(month);
        const double floor = countLines(month, &lines);
        std::ofstream("/proc/self/clear_refs") << "5";   // the peak starts again from here
        const long before = statusKiB("VmRSS:");
        const double cpu0 = cpu();
        const double open = openAndSettle(month, &window);
        const double cpuOpen = cpu() - cpu0;
        const long peak = statusKiB("VmHWM:");
        const double grown = double(peak - before) / boundKiB;
        std::printf("round %d: open %.3f s (CPU %.3f s), wc -l %.3f s (x%.2f), floor %.3f s (x%.2f); memory %+ld KiB "
                    "peak over a bound of %.0f KiB: %.3f\n",
                    round + 1, open, cpuOpen, wc, open / wc, floor, open / floor, peak - before, boundKiB, grown);
        std::fflush(stdout);
        opens.push_back(open);
        wcs.push_back(open / wc);
        floors.push_back(open / floor);
        memory.push_back(grown);
        if (round + 1 < rounds) {
            DiscardReviewWindow(window);
            ProcessSystemEvents();
        }
    }
    // The first opening's memory is the one that counts: later ones reuse
    // what the process already has.
    const double most = *std::max_element(memory.begin(), memory.end());
    std::printf("open: median %.3f s, x%.2f of wc -l, x%.2f of the floor; memory at most %.3f of the bound\n",
                median(opens), median(wcs), median(floors), most);
    std::fflush(stdout);
    ok = ok && median(opens) <= 2.0 && most <= 1.2;

    // Zooming and panning the month, a repaint each step.
    StripChart *chart = chartOf(QStringLiteral("2026-11-18_00-00-00_TQ753"));
    if (!chart) {
        std::printf("the review window was not found\n");
        return 1;
    }
    std::printf("the chart holds %lld points\n", (long long)chart->history().count());
    std::fflush(stdout);
    {
    Bare bare;
    bare.resize(chart->size());
    bare.show();
    std::vector<double> paints, bares;
    QElapsedTimer t;
    const int x = chart->plotRect().center().x();
    for (int step = 0; step < 200; ++step) {
        if (step < 60)
            chart->zoomAt(0.8, x);          // from the month down to minutes
        else if (step < 140)
            chart->panColumns(step % 2 ? 120 : -40);
        else
            chart->zoomAt(1.25, x);          // and out again
        t.start();
        chart->repaint();
        paints.push_back(t.nsecsElapsed() / 1e6);
        t.start();
        bare.repaint();
        bares.push_back(t.nsecsElapsed() / 1e6);
    }
    const double worst = *std::max_element(paints.begin(), paints.end());
    std::printf("repaint over 200 zoom and pan steps: median %.2f ms, worst %.2f ms (%.2f of 16 ms); the "
                "bare widget median %.2f ms, worst %.2f ms; ratio of medians %.1f\n",
                median(paints), worst, worst / 16.0, median(bares),
                *std::max_element(bares.begin(), bares.end()), median(paints) / std::max(1e-3, median(bares)));
    ok = ok && worst <= 16.0;
    }
    CloseReviews();
    testsupport::stopEngine();
    return ok ? 0 : 1;
}
