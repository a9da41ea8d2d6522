// Measures the live view as a user meets it, in a real window (run it under Xvfb or on a
// desktop): frames a second while turning at 1240 × 840, the process's CPU use while turning and
// while nothing moves, how long until the full-quality still replaces the moving picture once
// the turntable stops, the longest stall of the event loop meanwhile, and how far the governed
// moving frame is from the still of the same pose (PSNR at a quarter of the size).
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "engine/posella_engine.h"
#include "ui/orbit_view.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `seconds`, or until `done` says so, and returns the longest gap
// between two ticks of a 10 ms timer: how long input would have waited.
double runFor(double seconds, const std::function<bool()>& done = {}) {
    QEventLoop loop;
    QElapsedTimer clock, sinceTick;
    clock.start();
    sinceTick.start();
    double longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.nsecsElapsed() / 1e9);
        sinceTick.restart();
        if (clock.nsecsElapsed() / 1e9 > seconds || (done && done())) loop.quit();
    });
    ticker.start(10);
    loop.exec();
    return longest;
}

double psnr(const QImage& a, const QImage& b) {
    const QImage x = a.scaled(a.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    const QImage y = b.scaled(a.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                sum += double(d) * d;
        }
    const double mse = sum / (3.0 * x.width() * x.height());
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace posella;
    preferSingleRasterThread();
    QApplication app(argc, argv);
    const double turningSeconds = argc > 1 ? std::atof(argv[1]) : 30;
    EngineOptions options;
    PosellaEngine engine(options);
    QMainWindow window;
    auto* view = new OrbitView(engine);
    window.setCentralWidget(view);
    view->setFixedSize(1240, 840);
    window.show();

    int moving = 0, stills = 0;
    QObject::connect(view, &OrbitView::frameDrawn, [&](bool full, double) {
        if (full)
            ++stills;
        else
            ++moving;
    });
    // The governor finds its level.
    runFor(120, [&] { return moving >= 12; });
    std::printf("governor: %s\n", view->governor().describe().c_str());

    const int framesBefore = moving;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const double turningStall = runFor(turningSeconds);
    const double turningWall = wall.nsecsElapsed() / 1e9;
    std::printf("turning: %.2f frames/s, CPU %.2f cores over %.0f s, longest stall %.0f ms\n",
                (moving - framesBefore) / turningWall, (cpuSeconds() - cpuBefore) / turningWall,
                turningWall, turningStall * 1000);

    // A moving frame, and the turntable stopped before anything else runs: the still that
    // follows shows the same pose.
    const QImage governed = view->grabFramebuffer();
    engine.setAutoSpin(false);
    const int stillsBefore = stills;
    wall.restart();
    const double waitStall = runFor(120, [&] { return stills > stillsBefore; });
    const double toStill = wall.nsecsElapsed() / 1e9;
    const QImage still = view->currentImage();
    std::printf(
        "stopped: full-quality still after %.2f s (settle 1.5 s + one still), longest stall "
        "%.0f ms, governed vs still %.1f dB PSNR at quarter size\n",
        toStill, waitStall * 1000, psnr(governed, still));
    governed.save("live-governed.png");
    still.save("live-still.png");

    const double idleCpu = cpuSeconds();
    wall.restart();
    runFor(turningSeconds);
    std::printf("still: CPU %.3f cores over %.0f s with the turntable and breeze off\n",
                (cpuSeconds() - idleCpu) / (wall.nsecsElapsed() / 1e9), wall.nsecsElapsed() / 1e9);
    return 0;
}
