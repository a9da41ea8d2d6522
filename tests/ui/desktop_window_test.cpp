// The application shell in real windows: Xvfb with openbox as the window manager and xcompmgr
// compositing (so a see-through window really is one), driven with xdotool, read back with xprop
// and xwininfo, captured with import. The studio window, the desktop panel at its three levels,
// links through xdg-open to the running instance, and a second launch bringing the window
// forward.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Waits with the test's own event loop turning, so that its tray host answers meanwhile.
bool waitFor(const std::function<bool()>& done, double seconds) {
    // Converts the timeout in seconds to a steady-clock deadline.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (done()) return true;
        // Each pass handles events for up to 100 ms and then sleeps 20 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(20);
    }
    // A final check after the deadline counts a condition met during the last sleep.
    return done();
}

// The desktop panel's side of the tray (a StatusNotifierWatcher with a host registered), as a
// desktop panel offers it on the session bus; a bare window manager has none. It remembers the
// items that register.
class TrayHost : public QDBusVirtualObject {
  public:
    // Bus names or object paths of registered items, in arrival order; the test uses the first.
    QStringList items;

    // Returns the same interface XML whatever path is asked about.
    QString introspect(const QString&) const override {
        return "<interface name=\"org.kde.StatusNotifierWatcher\">"
               "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
               "direction=\"in\"/></method>"
               "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" "
               "direction=\"in\"/></method>"
               "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
               "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
               "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
               "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
               "</interface>";
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        const QString member = message.member();
        // Only registrations that carry an argument are recorded, and each one gets an empty
        // reply.
        if (member == "RegisterStatusNotifierItem" && !message.arguments().isEmpty()) {
            QString item = message.arguments().front().toString();
            // An item may register by its object path alone; then its bus name is the sender.
            if (item.startsWith('/')) item = message.service();
            items << item;
            bus.send(message.createReply());
            return true;
        }
        if (member == "RegisterStatusNotifierHost") {
            bus.send(message.createReply());
            return true;
        }
        // Built on every call, so RegisteredStatusNotifierItems reports the items registered so
        // far.
        const QVariantMap properties = {{"RegisteredStatusNotifierItems", items},
                                        {"IsStatusNotifierHostRegistered", true},
                                        {"ProtocolVersion", 0}};
        // A properties Get carries the interface and the property name; only the name is used, and
        // the value goes back wrapped in a variant.
        if (member == "Get" && message.arguments().size() == 2) {
            const QString name = message.arguments().at(1).toString();
            bus.send(
                message.createReply(QVariant::fromValue(QDBusVariant(properties.value(name)))));
            return true;
        }
        if (member == "GetAll") {
            bus.send(message.createReply(properties));
            return true;
        }
        // Any other member is reported as unhandled.
        return false;
    }
};

// The entries of a com.canonical.dbusmenu layout (ia{sv}av) by label, read the way a tray host
// reads them.
void collectEntries(const QDBusArgument& node, QMap<QString, int>& entries) {
    // Reads one (ia{sv}av) node: its id, its properties, then each child variant as a further
    // node, recursively.
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    // Only labelled entries are kept, keyed by label; a repeated label keeps the later id.
    if (properties.contains("label")) entries.insert(properties.value("label").toString(), id);
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        collectEntries(child.variant().value<QDBusArgument>(), entries);
    }
    node.endArray();
    node.endStructure();
}

// The wallpaper: a strong colour, so that a dark fringe or an opaque corner shows.
const QColor wallpaper(0x3a, 0x8f, 0xd0);

class DesktopWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every external tool must be on PATH before anything starts; a missing one fails with its
        // name.
        for (const char* tool : {"Xvfb", "openbox", "xcompmgr", "xdotool", "xprop", "xwininfo",
                                 "import", "hsetroot", "xdg-open", "xdg-mime", "dbus-daemon"})
            ASSERT_FALSE(find(tool).isEmpty()) << tool << " is not installed";
        // QCoreApplication keeps a reference to argc and keeps argv, so both are static and
        // outlive SetUp; the application is created once per test binary.
        static int argc = 1;
        static char name[] = "desktop_window_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        // A session bus of the test's own, with a tray host on it.
        bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        ASSERT_TRUE(bus_.waitForStarted());
        ASSERT_TRUE(bus_.waitForReadyRead(10000));
        busAddress_ = QString::fromUtf8(bus_.readLine()).trimmed();
        trayBus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(busAddress_, "tray-host"));
        ASSERT_TRUE(trayBus_->isConnected()) << busAddress_.toStdString();
        ASSERT_TRUE(trayBus_->registerVirtualObject("/StatusNotifierWatcher", &trayHost_));
        ASSERT_TRUE(trayBus_->registerService("org.kde.StatusNotifierWatcher"));

        // 400 + pid mod 300 spreads displays over :400 to :699, so test processes running side by
        // side rarely collide; pid 12345 gives ":445".
        display_ = ":" + QString::number(400 + (::getpid() % 300));
        xvfb_.start("Xvfb", {display_, "-screen", "0", "1400x1000x24", "+extension", "Composite",
                             "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb_.waitForStarted());
        env_ = QProcessEnvironment::systemEnvironment();
        // Drops host-session variables that could point the application at another bus, desktop,
        // browser or setting.
        for (const char* name : {"POSELLA_CODE", "POSELLA_DETAIL", "POSELLA_LENS",
                                 "POSELLA_REDUCE_MOTION", "POSELLA_BACKGROUND", "WAYLAND_DISPLAY",
                                 "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS", "BROWSER"})
            env_.remove(name);
        env_.insert("DISPLAY", display_);
        env_.insert("QT_QPA_PLATFORM", "xcb");
        env_.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
        // HOME and the XDG directories lie inside the temporary directory, so the run reads and
        // writes only its own settings.
        env_.insert("HOME", home_.path());
        env_.insert("XDG_CONFIG_HOME", home_.filePath("config"));
        env_.insert("XDG_DATA_HOME", home_.filePath("data"));
        // The application writes its trace here, and trace() and traced() read it back.
        env_.insert("POSELLA_DIAGNOSE", home_.filePath("trace.log"));
        // Polls for up to 20 s until the X server accepts a client, before the window manager
        // starts.
        ASSERT_TRUE(waitFor([&] { return run("xdotool", {"getmouselocation"}) == 0; }, 20));
        for (QProcess* p : {&windowManager_, &compositor_}) p->setProcessEnvironment(env_);
        windowManager_.start("openbox", {});
        ASSERT_TRUE(windowManager_.waitForStarted());
        compositor_.start("xcompmgr", {});
        ASSERT_TRUE(compositor_.waitForStarted());
        // Set as the root's background pixmap, which the compositing manager paints under
        // everything.
        EXPECT_EQ(run("hsetroot", {"-solid", wallpaper.name()}), 0);

        // The arrangement the last run left, so that a link visibly changes it.
        QDir().mkpath(home_.filePath("config/Posella"));
        QSettings conf(home_.filePath("config/Posella/Posella.conf"), QSettings::IniFormat);
        conf.setValue("recipe", "00000-0000D");
        conf.sync();
        posella_.setProcessEnvironment(env_);
        posella_.start(POSELLA_BINARY, {});
        ASSERT_TRUE(posella_.waitForStarted());
        QDir().mkpath(POSELLA_SCREENSHOT_DIR);
    }

    void TearDown() override {
        if (trayBus_) {
            trayBus_->unregisterService("org.kde.StatusNotifierWatcher");
            trayBus_.reset();
            QDBusConnection::disconnectFromBus("tray-host");
        }
        // Stops the application first and the bus last; each process gets 5 s after terminate
        // before it is killed.
        for (QProcess* p : {&posella_, &compositor_, &windowManager_, &xvfb_, &bus_}) {
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
            p->waitForFinished(2000);
        }
    }

    // Searches PATH entries in order and returns the first match, or an empty string.
    static QString find(const char* tool) {
        for (const QString& dir : qEnvironmentVariable("PATH").split(':'))
            if (QFile::exists(dir + "/" + tool)) return dir + "/" + tool;
        return {};
    }

    int run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr,
            QProcessEnvironment env = {}) {
        QProcess p;
        // A default QProcessEnvironment is empty, which selects the test's env_.
        p.setProcessEnvironment(env.isEmpty() ? env_ : env);
        p.start(program, arguments);
        // Returns -1 on a 60 s timeout or a crash, otherwise the exit code; out receives stdout
        // followed by stderr.
        if (!p.waitForFinished(60000)) return -1;
        if (out) *out = p.readAllStandardOutput() + p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString output(const QString& program, const QStringList& arguments) {
        QByteArray out;
        run(program, arguments, &out);
        return QString::fromUtf8(out);
    }

    QString trace() {
        QFile f(home_.filePath("trace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool traced(const QString& text, double seconds = 60) {
        return waitFor([&] { return trace().contains(text); }, seconds);
    }

    // The mapped windows called "Posella".
    QStringList visiblePosellaWindows() {
        // The anchored pattern matches only windows titled exactly that; the output has one id per
        // line.
        const QString ids = output("xdotool", {"search", "--onlyvisible", "--name", "^Posella$"});
        return ids.split('\n', Qt::SkipEmptyParts);
    }

    QRect geometry(const QString& id) {
        // --shell prints KEY=value lines; each field is read with a word-bounded regex and is 0
        // when absent.
        const QString g = output("xdotool", {"getwindowgeometry", "--shell", id});
        auto field = [&](const char* key) {
            return QRegularExpression(QString("\\b") + key + "=(-?\\d+)")
                .match(g)
                .captured(1)
                .toInt();
        };
        return QRect(field("X"), field("Y"), field("WIDTH"), field("HEIGHT"));
    }

    QImage screenshot(const QString& name) {
        const QString path = QString(POSELLA_SCREENSHOT_DIR) + "/" + name;
        QFile::remove(path);
        // Captures the whole root window, so the compositor's result, wallpaper included, is what
        // gets read.
        EXPECT_EQ(run("import", {"-window", "root", path}), 0);
        // RGB32 makes pixel colours opaque, so they compare directly with the opaque wallpaper.
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

    QStringList netWmState(const QString& id) {
        // xprop lists the atoms after "=", separated by commas; with no "=" the list comes back
        // empty.
        const QString line = output("xprop", {"-id", id, "_NET_WM_STATE"});
        QStringList atoms;
        for (const QString& atom : line.section('=', 1).split(',', Qt::SkipEmptyParts))
            atoms << atom.trimmed();
        return atoms;
    }

    // Chooses the n-th entry (from 0) of the panel's "Sits" submenu with the keyboard, as a
    // user without a pointer would.
    void chooseSits(const QString& panel, int entry) {
        const QRect g = geometry(panel);
        // A right click at the panel's centre opens its menu, and the sleeps give the menu time to
        // appear.
        run("xdotool", {"mousemove", QString::number(g.center().x()),
                        QString::number(g.center().y()), "click", "3"});
        QThread::msleep(700);
        // New arrangement, Gift, the turntable, Vase tint, Sits.
        QStringList keys = {"key",  "--delay", "150",  "Down", "Down",
                            "Down", "Down",    "Down", "Right"};
        for (int i = 0; i < entry; ++i) keys << "Down";
        keys << "Return";
        run("xdotool", keys);
        QThread::msleep(700);
    }

    QString display_;
    QTemporaryDir home_;
    QProcessEnvironment env_;
    QProcess bus_, xvfb_, windowManager_, compositor_, posella_;
    QString busAddress_;
    std::unique_ptr<QDBusConnection> trayBus_;
    TrayHost trayHost_;
};

TEST_F(DesktopWindows, StudioPanelLevelsLinksAndASecondLaunch) {
    // The trailing space keeps "live frame 30" and the like from matching early.
    ASSERT_TRUE(traced("live frame 3 ", 120)) << trace().toStdString();
    ASSERT_TRUE(waitFor([&] { return visiblePosellaWindows().size() == 1; }, 30));
    const QString studio = visiblePosellaWindows().first();
    const QRect studioFrame = geometry(studio);
    EXPECT_EQ(studioFrame.size(), QSize(1240, 840));
    // Once the turntable is stopped and the still made, the studio is photographed.
    ::kill(pid_t(posella_.processId()), SIGPWR);
    // Counting stills first lets the wait notice a new one.
    const int stills = int(trace().count("full-quality frame"));
    waitFor([&] { return trace().count("full-quality frame") > stills; }, 120);
    QThread::msleep(800);
    const QImage studioShot = screenshot("studio.png");
    EXPECT_FALSE(studioShot.isNull());

    // Onto the desktop with the View menu's key.
    const int panelStills = int(trace().count("full-quality frame"));
    // Activates and focuses synchronously, so the keystroke reaches the studio window.
    run("xdotool", {"windowactivate", "--sync", studio});
    run("xdotool", {"windowfocus", "--sync", studio});
    run("xdotool", {"key", "ctrl+d"});
    ASSERT_TRUE(traced("[desktop] frame=")) << trace().toStdString();
    ASSERT_TRUE(waitFor([&] { return visiblePosellaWindows().size() == 1; }, 30));
    const QString panel = visiblePosellaWindows().first();
    ASSERT_NE(panel, studio) << "the studio window is put away";
    const QRect panelFrame = geometry(panel);
    EXPECT_EQ(panelFrame.size(), QSize(450, 520));
    // QRect's right() and bottom() are inclusive, hence the +1: the panel ends 40 pixels from the
    // screen's right and bottom edges.
    EXPECT_EQ(panelFrame.right() + 1, 1400 - 40);
    EXPECT_EQ(panelFrame.bottom() + 1, 1000 - 40);
    EXPECT_TRUE(output("xwininfo", {"-id", panel}).contains(QRegularExpression("Depth: 32\\b")))
        << "a see-through window has an alpha channel";
    QStringList state = netWmState(panel);
    // The state can be set after the window maps, so it is polled for up to 10 s.
    EXPECT_TRUE(waitFor([&] { return netWmState(panel).contains("_NET_WM_STATE_BELOW"); }, 10))
        << netWmState(panel).join(' ').toStdString();
    state = netWmState(panel);
    for (const char* atom : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_TRUE(state.contains(atom)) << atom << " in " << state.join(' ').toStdString();
    // On every workspace: openbox keeps that in _NET_WM_DESKTOP alone and does not list the
    // sticky state among what it supports; a window manager that does shows it too.
    const bool stickySupported =
        output("xprop", {"-root", "_NET_SUPPORTED"}).contains("_NET_WM_STATE_STICKY");
    EXPECT_EQ(state.contains("_NET_WM_STATE_STICKY"), stickySupported)
        << state.join(' ').toStdString();
    EXPECT_FALSE(state.contains("_NET_WM_STATE_ABOVE"));
    // 4294967295 is 0xFFFFFFFF, the EWMH value for all desktops.
    EXPECT_TRUE(output("xprop", {"-id", panel, "_NET_WM_DESKTOP"}).contains("= 4294967295"));

    // Over the wallpaper: the corners are the wallpaper itself, the middle is flowers.
    waitFor([&] { return trace().count("full-quality frame") > panelStills; }, 120);
    QThread::msleep(800);
    const QImage panelShot = screenshot("desktop-panel.png");
    const QColor corner = panelShot.pixelColor(panelFrame.left() + 4, panelFrame.top() + 4);
    // A channel difference summed under 12 allows slight compositing deviation but not a dark
    // fringe or an opaque fill.
    EXPECT_LT(std::abs(corner.red() - wallpaper.red()) +
                  std::abs(corner.green() - wallpaper.green()) +
                  std::abs(corner.blue() - wallpaper.blue()),
              12)
        << "the panel's empty corner shows the wallpaper: " << corner.name().toStdString();
    int flowers = 0;
    // Samples every fourth pixel each way, about 112 × 130 points; more than 500 must differ from
    // the wallpaper.
    for (int y = panelFrame.top(); y < panelFrame.bottom(); y += 4)
        for (int x = panelFrame.left(); x < panelFrame.right(); x += 4)
            if (panelShot.pixelColor(x, y) != wallpaper) ++flowers;
    EXPECT_GT(flowers, 500) << "the arrangement is drawn in the panel";

    // The other two levels from the panel's own menu.
    chooseSits(panel, 2);
    EXPECT_TRUE(waitFor([&] { return netWmState(panel).contains("_NET_WM_STATE_ABOVE"); }, 10))
        << netWmState(panel).join(' ').toStdString();
    EXPECT_FALSE(netWmState(panel).contains("_NET_WM_STATE_BELOW"));
    chooseSits(panel, 1);
    EXPECT_TRUE(waitFor(
        [&] {
            const QStringList s = netWmState(panel);
            return !s.contains("_NET_WM_STATE_ABOVE") && !s.contains("_NET_WM_STATE_BELOW");
        },
        10))
        << netWmState(panel).join(' ').toStdString();
    EXPECT_TRUE(netWmState(panel).contains("_NET_WM_STATE_SKIP_TASKBAR"));

    // Escape takes it off the desktop: the studio window is back, the panel gone.
    const QRect p = geometry(panel);
    run("xdotool",
        {"mousemove", QString::number(p.left() + 10), QString::number(p.top() + 10), "click", "1"});
    run("xdotool", {"key", "Escape"});
    // Only the original studio id may be visible, so the same window must come back.
    ASSERT_TRUE(waitFor([&] { return visiblePosellaWindows() == QStringList{studio}; }, 30))
        << visiblePosellaWindows().join(' ').toStdString();

    // A gift link opened by the desktop reaches the running instance.
    QTemporaryDir prefix;
    QByteArray out;
    // Installs the build into a temporary prefix, so the xdg tools can find its desktop entry and
    // binary there.
    ASSERT_EQ(run(CMAKE_COMMAND, {"--install", POSELLA_BUILD_DIR, "--prefix", prefix.path()}, &out),
              0)
        << out.toStdString();
    QProcessEnvironment desktop = env_;
    // The prefix comes before the system data directories and the usual PATH.
    desktop.insert("XDG_DATA_DIRS", prefix.filePath("share") + ":/usr/share");
    desktop.insert("PATH", prefix.filePath("bin") + ":" + env_.value("PATH"));
    ASSERT_EQ(
        run("xdg-mime", {"default", "app.posella.Posella.desktop", "x-scheme-handler/posella"},
            &out, desktop),
        0)
        << out.toStdString();
    // Reads the association back to confirm that xdg-mime stored it.
    run("xdg-mime", {"query", "default", "x-scheme-handler/posella"}, &out, desktop);
    EXPECT_EQ(out.trimmed(), "app.posella.Posella.desktop");
    EXPECT_EQ(run("xdg-open", {"posella://gift?code=0JR30-GPT8Y"}, &out, desktop), 0)
        << out.toStdString();
    EXPECT_TRUE(traced("[gift] accepted 0JR30-GPT8Y onDesktop=false")) << trace().toStdString();
    // A single launch line means the link reached the running process and no new one started.
    EXPECT_EQ(trace().count("[lifecycle] launch recipe "), 1) << "no second application started";

    // A second plain launch brings the minimised studio window forward.
    run("xdotool", {"windowminimize", "--sync", studio});
    // --onlyvisible skips minimised windows, so an empty list confirms the minimise.
    ASSERT_TRUE(waitFor([&] { return visiblePosellaWindows().isEmpty(); }, 10));
    // The second launch must exit with 0 while the first process keeps running.
    EXPECT_EQ(run(POSELLA_BINARY, {}), 0);
    EXPECT_TRUE(waitFor([&] { return visiblePosellaWindows() == QStringList{studio}; }, 20));
    EXPECT_TRUE(
        waitFor([&] { return output("xdotool", {"getactivewindow"}).trimmed() == studio; }, 10))
        << output("xdotool", {"getactivewindow"}).toStdString();
    EXPECT_EQ(posella_.state(), QProcess::Running);

    // Quit from the tray item's menu, as the desktop's panel would show and click it.
    ASSERT_TRUE(waitFor([&] { return !trayHost_.items.isEmpty(); }, 10))
        << "no tray item registered";
    const QString item = trayHost_.items.first();
    // An item is a bus name, alone or followed by an object path; the part before the first '/' is
    // the service.
    const QString service = item.section('/', 0, 0);
    QDBusMessage aboutToShow = QDBusMessage::createMethodCall(
        service, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow");
    aboutToShow << 0;
    // AboutToShow for the root id 0 comes first, before the layout is read.
    trayBus_->call(aboutToShow, QDBus::Block, 5000);
    QDBusMessage getLayout =
        QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
    // Parent 0, depth -1 for the whole tree, and an empty property list to ask for every property.
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage layout = trayBus_->call(getLayout, QDBus::Block, 5000);
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    // The reply holds a revision and the layout, which is the second argument.
    ASSERT_EQ(layout.arguments().size(), 2);
    QMap<QString, int> entries;
    collectEntries(layout.arguments().at(1).value<QDBusArgument>(), entries);
    // Exactly four distinct labels; entries without a label are not counted.
    EXPECT_EQ(QStringList(entries.keys()).size(), 4) << entries.keys().join(", ").toStdString();
    for (const char* label : {"Put Posella on the Desktop", "Bring the Posella Window to Front",
                              "Gift This Posella…", "Quit Posella"})
        EXPECT_TRUE(entries.contains(label)) << label;
    ASSERT_TRUE(entries.contains("Quit Posella"));
    const int quit = entries.value("Quit Posella");
    QDBusMessage clicked =
        QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "Event");
    // Event arguments are the entry id, the event name, a variant payload of 0 and a timestamp of
    // 0.
    clicked << quit << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    trayBus_->call(clicked, QDBus::Block, 5000);
    // The application must end within 20 s of the click, normally and with code 0.
    EXPECT_TRUE(posella_.waitForFinished(20000)) << "Quit Posella ends the application";
    EXPECT_EQ(posella_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(posella_.exitCode(), 0);
}

}  // namespace
