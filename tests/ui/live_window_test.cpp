// The real application in a real window: Xvfb with openbox, driven with xdotool, captured with
// ImageMagick's import, its camera read back through the trace lines its signals write.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// Polls every 100 ms until the deadline, then checks once more so that a condition met during the
// last sleep still counts.
bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (done()) return true;
        QThread::msleep(100);
    }
    return done();
}

// Filled from the key=value fields of the newest "[frame] camera" trace line.
struct CameraState {
    bool autoSpin = false;
    double yaw = 0, pitch = 0, distance = 0;
    bool atHome = false;
};

class LiveWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "import"})
            ASSERT_FALSE(QStandardPathsFind(tool).isEmpty()) << tool << " is not installed";
        // The display number is 90 plus the pid modulo 300, so concurrent runs usually pick
        // different X displays.
        display_ = ":" + QString::number(90 + (::getpid() % 300));
        xvfb_.start("Xvfb", {display_, "-screen", "0", "1400x1000x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb_.waitForStarted());
        env_ = QProcessEnvironment::systemEnvironment();
        // These are removed so the caller's own settings cannot change what the application shows.
        // WAYLAND_DISPLAY is dropped together with setting xcb below, so the app must draw on the
        // Xvfb display.
        for (const char* name : {"POSELLA_CODE", "POSELLA_DETAIL", "POSELLA_LENS",
                                 "POSELLA_REDUCE_MOTION", "WAYLAND_DISPLAY"})
            env_.remove(name);
        env_.insert("DISPLAY", display_);
        env_.insert("QT_QPA_PLATFORM", "xcb");
        // HOME and the XDG directories point into the temporary directory, so saved settings start
        // empty and are removed with it.
        env_.insert("HOME", home_.path());
        env_.insert("XDG_CONFIG_HOME", home_.filePath("config"));
        env_.insert("XDG_DATA_HOME", home_.filePath("data"));
        // The application writes its trace here, and trace() reads it back.
        env_.insert("POSELLA_DIAGNOSE", home_.filePath("trace.log"));
        env_.insert("POSELLA_CODE", "0JR30-GPT8Y");
        // Once xdotool can query the pointer, the X server is accepting clients. Only then are
        // openbox and the application started.
        ASSERT_TRUE(waitFor([&] { return run("xdotool", {"getmouselocation"}) == 0; }, 20));
        windowManager_.setProcessEnvironment(env_);
        windowManager_.start("openbox", {});
        ASSERT_TRUE(windowManager_.waitForStarted());
        posella_.setProcessEnvironment(env_);
        posella_.start(POSELLA_BINARY, {});
        ASSERT_TRUE(posella_.waitForStarted());
    }

    // The application stops first and Xvfb last, so clients leave before their server. A process
    // that ignores terminate for 5 s is killed.
    void TearDown() override {
        for (QProcess* p : {&posella_, &windowManager_, &xvfb_}) {
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
            p->waitForFinished(2000);
        }
    }

    // Searches each PATH entry by hand and returns an empty string when the tool is absent, which
    // SetUp reports as not installed.
    static QString QStandardPathsFind(const char* tool) {
        for (const QString& dir : qEnvironmentVariable("PATH").split(':'))
            if (QFile::exists(dir + "/" + tool)) return dir + "/" + tool;
        return {};
    }

    // Runs with the same environment, so DISPLAY points at the test server. It returns -1 if the
    // tool takes longer than 20 s, and otherwise its exit code.
    int run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr) {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(program, arguments);
        if (!p.waitForFinished(20000)) return -1;
        if (out) *out = p.readAllStandardOutput();
        return p.exitCode();
    }

    // Rereads the whole file on every call and returns an empty string until the file exists.
    QString trace() {
        QFile f(home_.filePath("trace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int count(const QString& pattern) { return int(trace().count(QRegularExpression(pattern))); }

    // The old shot is deleted first, so a failed capture gives a null image rather than a stale
    // one. changed() then treats it as fully changed.
    QImage screenshot() {
        const QString path = home_.filePath("shot.png");
        QFile::remove(path);
        EXPECT_EQ(run("import", {"-window", "root", path}), 0);
        QImage image(path);
        return image.convertToFormat(QImage::Format_RGB32);
    }

    // SIGWINCH's stress step rebuilds the arrangement (the camera holds) and writes the
    // camera's state.
    std::optional<CameraState> camera() {
        // The lines already present are counted first, so the wait below ends only on a line
        // written after this signal.
        const int before = count("\\[frame\\] camera ");
        ::kill(pid_t(posella_.processId()), SIGWINCH);
        // Gives up after 60 s and returns an empty optional.
        if (!waitFor([&] { return count("\\[frame\\] camera ") > before; }, 60)) return {};
        // The last matching line is the newest, the one this signal produced.
        const QString line = trace().split('\n').filter("[frame] camera ").last();
        auto value = [&](const char* key) {
            // Each value runs from after "key=" to the next space.
            return QRegularExpression(QString(key) + "=([^ ]+)").match(line).captured(1);
        };
        return CameraState{value("autoSpin") == "true", value("yaw").toDouble(),
                           value("pitch").toDouble(), value("distance").toDouble(),
                           value("atHome") == "true"};
    }

    // Pixels that differ by more than a little, of the window's area.
    static double changed(const QImage& a, const QImage& b) {
        // A size mismatch or a null first image counts as everything changed.
        if (a.size() != b.size() || a.isNull()) return 1;
        int64_t different = 0;
        // A 100-pixel border is skipped and every second pixel in each direction is sampled. A
        // pixel counts when its red, green and blue differences sum to more than 24.
        for (int y = 100; y < a.height() - 100; y += 2)
            for (int x = 100; x < a.width() - 100; x += 2) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                        std::abs(qBlue(p) - qBlue(q)) >
                    24)
                    ++different;
            }
        // The divisor equals the number of sampled pixels. For the 1400x1000 screen that is 600 ×
        // 400 = 240000, so 0.002 means 480 changed pixels.
        return double(different) / double(((a.width() - 200) / 2) * ((a.height() - 200) / 2));
    }

    QString display_;
    QTemporaryDir home_;
    QProcessEnvironment env_;
    QProcess xvfb_, windowManager_, posella_;
};

TEST_F(LiveWindow, TheArrangementTurnsAndAnswersDragScrollSpaceAndDoubleClick) {
    // A third live frame in the trace shows rendering has started. The trace is printed if it
    // never appears.
    ASSERT_TRUE(waitFor([&] { return count("live frame 3 ") > 0; }, 120)) << trace().toStdString();
    QByteArray window;
    // --sync waits until a visible window titled exactly Posella exists. Only its first id is
    // used.
    ASSERT_EQ(run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Posella$"}, &window),
              0);
    const QString id = QString::fromUtf8(window).split('\n').first().trimmed();

    // Framed and turning: the middle of the window shows something, and two pictures a second
    // apart differ by the turn.
    const QImage first = screenshot();
    QThread::msleep(1000);
    waitFor([&] { return count("live frame") >= 5; }, 30);
    const QImage second = screenshot();
    // At least 480 of the 240000 sampled pixels must differ between shots a second apart.
    EXPECT_GT(changed(first, second), 0.002);
    const auto turning = camera();
    ASSERT_TRUE(turning);
    EXPECT_TRUE(turning->autoSpin);
    EXPECT_TRUE(turning->atHome);

    // Space stops the turntable; once the still is made, the picture holds.
    run("xdotool", {"windowactivate", "--sync", id});
    run("xdotool", {"windowfocus", "--sync", id});
    QByteArray geometry;
    run("xdotool", {"getwindowgeometry", "--shell", id}, &geometry);
    const auto field = [&](const char* key) {
        return QRegularExpression(QString(key) + "=(\\d+)").match(geometry).captured(1).toInt();
    };
    // The window centre in screen coordinates, where the drag starts.
    const int cx = field("X") + field("WIDTH") / 2, cy = field("Y") + field("HEIGHT") / 2;
    // Focus with a click on the empty table corner: a click on a card would turn the view.
    run("xdotool", {"mousemove", QString::number(field("X") + 60),
                    QString::number(field("Y") + field("HEIGHT") - 60), "click", "1"});
    run("xdotool", {"key", "space"});
    const auto stopped = camera();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->autoSpin);
    // Full-quality frames are counted after the stop, so the wait needs a fresh still.
    const int stills = count("full-quality frame");
    ASSERT_TRUE(waitFor([&] { return count("full-quality frame") > stills; }, 120));
    QThread::msleep(500);
    const QImage still = screenshot();
    QThread::msleep(1500);
    // Fewer than 0.05% of sampled pixels, 120 of 240000, may differ.
    EXPECT_LT(changed(still, screenshot()), 0.0005) << "nothing moves once stopped";

    // A drag turns and tilts by the drag.
    run("xdotool", {"mousemove", QString::number(cx), QString::number(cy), "mousedown", "1"});
    // Ten moves of 10 across and 4 down give a drag of 100 by 40 points.
    for (int i = 1; i <= 10; ++i)
        run("xdotool", {"mousemove", QString::number(cx + 10 * i), QString::number(cy + 4 * i)});
    run("xdotool", {"mouseup", "1"});
    const auto dragged = camera();
    ASSERT_TRUE(dragged);
    // X may merge motion events, but along a straight drag the turn and the tilt keep their
    // ratio: 0.008 rad a point across, 0.006 up, with 4 points up for every 10 across.
    const double turned = dragged->yaw - stopped->yaw, tilted = dragged->pitch - stopped->pitch;
    // The full turn would be 0.008 × 100 = 0.8 rad. At least a fifth of it, 0.16 rad, must appear,
    // and it must be negative.
    EXPECT_LE(turned, -0.008 * 100 * 0.2) << "dragging right turns the arrangement";
    // The expected ratio is -0.006 × 4 / 0.08 = -0.3, within 0.05.
    EXPECT_NEAR(tilted / turned, -0.006 * 4 / (0.008 * 10), 0.05);

    // Scrolling towards the user zooms out.
    for (int i = 0; i < 3; ++i) run("xdotool", {"click", "5"});
    const auto zoomed = camera();
    ASSERT_TRUE(zoomed);
    // Three steps must move the camera more than 5% further away.
    EXPECT_GT(zoomed->distance, dragged->distance * 1.05);
    EXPECT_FALSE(zoomed->atHome);

    // A double click returns home.
    run("xdotool", {"click", "--repeat", "2", "--delay", "80", "1"});
    const auto home = camera();
    ASSERT_TRUE(home);
    EXPECT_TRUE(home->atHome);
    EXPECT_NEAR(home->yaw, 0.55, 1e-3);
    EXPECT_NEAR(home->pitch, 0.17, 1e-3);
    EXPECT_EQ(posella_.state(), QProcess::Running);
}

}  // namespace
