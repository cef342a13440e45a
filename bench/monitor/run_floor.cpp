// The floor for the run's CPU figure: the least a window of the main
// window's size does while a run is shown. An 850x25 black strip whose text
// moves one pixel every 25 ms, as the marquee does, and a chart-sized area
// repainted ten times a second, as the chart is at the fastest plot interval.
// Prints its CPU seconds over the same wall time as monitor_run_cpu.
//
//   monitor_run_floor --size W H --chart X Y W H [--text-width PX] [--settle S]
//                     [--seconds S]
//
// --text-width makes the moving text as wide as the marquee's: each step
// repaints what the text covered, so its width is part of the cost.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class PlotArea : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter p(this);
        p.fillRect(rect(), QColor(0x10, 0x14, 0x18));
    }
};

}  // namespace

int main(int argc, char **argv)
{
    int width = 1000, height = 680, cx = 10, cy = 341, cw = 980, ch = 329;
    int textWidth = 0;
    double settle = 3, seconds = 20;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--size") && i + 2 < argc) {
            width = std::atoi(argv[++i]);
            height = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--chart") && i + 4 < argc) {
            cx = std::atoi(argv[++i]);
            cy = std::atoi(argv[++i]);
            cw = std::atoi(argv[++i]);
            ch = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--text-width") && i + 1 < argc) {
            textWidth = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--settle") && i + 1 < argc) {
            settle = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        }
    }

    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("monitor-floor"));
    window.resize(width, height);

    QWidget strip(&window);
    strip.setGeometry(0, 0, 850, 25);
    strip.setAutoFillBackground(true);
    QPalette black = strip.palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    strip.setPalette(black);
    QLabel text(QStringLiteral("A line of text as long as the marquee's, moving left one pixel "
                               "at a time  -  www.example.org"),
                &strip);
    text.adjustSize();
    if (textWidth > 0)
        text.setFixedWidth(textWidth);
    text.move(750, 5);
    int offset = 750;
    QTimer marquee;
    QObject::connect(&marquee, &QTimer::timeout, [&] {
        if (--offset <= -text.width())
            offset = 750;
        text.move(offset, 5);
    });
    marquee.start(25);

    PlotArea plot(&window);
    plot.setGeometry(cx, cy, cw, ch);
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, [&] { plot.update(); });
    repaint.start(100);

    window.show();

    double cpu0 = 0, wall0 = 0;
    int paints0 = 0, offset0 = 0;
    QTimer::singleShot(int(settle * 1000), [&] {
        cpu0 = cpuSeconds();
        wall0 = now();
        paints0 = plot.paints;
        offset0 = offset;
        QTimer::singleShot(int(seconds * 1000), [&] {
            int moved = offset0 - offset;
            if (moved < 0)
                moved += 750 + text.width();
            std::printf("cpu_s %.3f wall_s %.3f chart_paints %d marquee_px %d\n",
                        cpuSeconds() - cpu0, now() - wall0, plot.paints - paints0, moved);
            app.quit();
        });
    });
    return app.exec();
}
