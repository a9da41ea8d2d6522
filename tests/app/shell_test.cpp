// The application shell on Qt's offscreen platform with the real engine: the menus in their
// order with their keys, the View menu rebuilt for the state, the studio window's close guard,
// the desktop controller's transitions and settings, the visibility check, gift links, the
// single-instance wire and the login entry. The live view is stood in for by a plain widget;
// the real windows under X are tested apart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <thread>

#include "app/app_delegate.h"
#include "app/desktop_controller.h"
#include "app/desktop_layout.h"
#include "app/main_menu.h"
#include "app/memory_check.h"
#include "app/single_instance.h"
#include "app/studio_window.h"
#include "engine/posella_engine.h"
#include "platform/autostart.h"
#include "platform/settings.h"
#include "recipe/catalogues.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

// One temporary folder for the whole process, created at the first call and removed at exit. It
// holds the trace file and the path that names the instance socket.
QTemporaryDir& scratch() {
    static QTemporaryDir folder;
    return folder;
}

QString tracePath() {
    return scratch().filePath("trace.log");
}

// Returns the whole trace, or empty text before anything has been written. The file grows across
// tests, so checks compare counts before and after an action.
QString traceText() {
    QFile file(tracePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Pumps the event loop for at least ms milliseconds, in slices of up to 10 ms, so queued signals,
// timers and window changes land before the next check. The do-while makes at least one pass even
// for 0.
void settle(int ms = 50) {
    QElapsedTimer clock;
    clock.start();
    do QApplication::processEvents(QEventLoop::AllEvents, 10);
    while (clock.elapsed() < ms);
}

// One engine for the whole suite (a build costs a second); each test gets its own settings,
// delegate and windows.
class Shell : public ::testing::Test {
  protected:
    // Runs once before the first Shell test. It fixes the platform and the trace path in the
    // environment before QApplication or the engine exist. Turning off quit-on-last-window-closed
    // keeps hiding or closing the studio from ending the application. The engine starts from the
    // recipe decoded from the fixed gift code.
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The trace path is decided at the first line written.
        qputenv("POSELLA_DIAGNOSE", tracePath().toUtf8());
        // Static because QApplication keeps the argc reference and argv for its whole life.
        static int argc = 1;
        static char name[] = "shell_tests";
        static char* argv[] = {name, nullptr};
        // Never destroyed: Qt's input devices must outlive the static objects that end with it.
        new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        EngineOptions options;
        options.recipe = *decodeGiftCode("0JR30-GPT8Y");
        engine_ = new PosellaEngine(options);
    }

    // Each test gets a fresh settings file in its own home_. The shared engine is put back in the
    // studio, off the desktop and with no gift showing, whatever the last test left.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        useSettingsFile(home_.filePath("Posella.conf").toStdString());
        if (engine_->isOnDesktop()) engine_->setOnDesktop(false);
        engine_->setPresentation(Presentation::studio);
        engine_->setShowingGift(false);
    }

    // The engine's hooks are cleared before the delegate is destroyed, so no hook refers to a
    // delegate that is gone. The settings are then pointed back at the default path.
    void TearDown() override {
        engine_->showStudio = nullptr;
        engine_->showPanel = nullptr;
        engine_->leaveDesktopHook = nullptr;
        engine_->toggleDesktopHook = nullptr;
        delegate_.reset();
        useSettingsFile(defaultSettingsPath());
    }

    // Builds a delegate with no status item and with its autostart folder inside home_. A plain
    // QWidget stands in for the live view. didFinishLaunching is followed by settle so the first
    // windows have appeared.
    AppDelegate& launch() {
        DelegateOptions options;
        options.statusItem = false;
        options.autostartFolder = home_.filePath("autostart").toStdString();
        view_ = new QWidget();
        delegate_ = std::make_unique<AppDelegate>(*engine_, settings(), view_, options);
        delegate_->didFinishLaunching();
        settle();
        return *delegate_;
    }

    // Created once in SetUpTestSuite and never deleted; every Shell test shares it, so state one
    // test changes must be undone.
    static PosellaEngine* engine_;
    QTemporaryDir home_;
    std::unique_ptr<AppDelegate> delegate_;
    QWidget* view_ = nullptr;
};

PosellaEngine* Shell::engine_ = nullptr;

// Flattens a menu to (text, shortcut) pairs, with "---" for separators, so a whole menu compares
// in one check.
std::vector<std::pair<std::string, std::string>> itemsOf(QMenu* menu) {
    std::vector<std::pair<std::string, std::string>> items;
    for (QAction* a : menu->actions())
        items.emplace_back(a->isSeparator() ? "---" : a->text().toStdString(),
                           a->shortcut().toString().toStdString());
    return items;
}

// Returns the submenu whose top-level action text matches exactly, or null.
QMenu* menuTitled(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions())
        if (a->menu() && a->text() == title) return a->menu();
    return nullptr;
}

using Items = std::vector<std::pair<std::string, std::string>>;

// Checks the top-level titles in order, then each fixed menu with Qt's portable shortcut text,
// such as Ctrl+Alt+H.
TEST_F(Shell, TheMenuBarInItsOrderWithLinuxKeys) {
    AppDelegate& app = launch();
    QMenuBar* bar = app.menu().bar();
    std::vector<std::string> titles;
    for (QAction* a : bar->actions()) titles.push_back(a->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Posella", "Edit", "View", "Window"}));

    EXPECT_EQ(itemsOf(menuTitled(bar, "Posella")), (Items{{"About Posella", ""},
                                                          {"Support the Developers — $4.99", ""},
                                                          {"---", ""},
                                                          {"Check for Updates…", ""},
                                                          {"Open at Login", ""},
                                                          {"---", ""},
                                                          {"Hide Posella", "Ctrl+H"},
                                                          {"Hide Others", "Ctrl+Alt+H"},
                                                          {"Show All", ""},
                                                          {"---", ""},
                                                          {"Quit Posella", "Ctrl+Q"}}));
    EXPECT_EQ(itemsOf(menuTitled(bar, "Edit")), (Items{{"Undo", "Ctrl+Z"},
                                                       {"Redo", "Ctrl+Shift+Z"},
                                                       {"Cut", "Ctrl+X"},
                                                       {"Copy", "Ctrl+C"},
                                                       {"Paste", "Ctrl+V"},
                                                       {"Select All", "Ctrl+A"}}));
    QMenu* window = menuTitled(bar, "Window");
    ASSERT_NE(window, nullptr);
    // The Window menu is filled on aboutToShow, so the signal is emitted by hand. Only its first
    // three items are fixed by this test.
    emit window->aboutToShow();
    const Items windowItems = itemsOf(window);
    ASSERT_GE(windowItems.size(), 3u);
    EXPECT_EQ(Items(windowItems.begin(), windowItems.begin() + 3),
              (Items{{"Minimize", "Ctrl+M"}, {"Zoom", ""}, {"Bring All to Front", ""}}));

    // Items with no Linux meaning stay in their places, disabled.
    for (QAction* a : menuTitled(bar, "Posella")->actions()) {
        // Hide Others and Show All keep their places but are disabled. Quit and Check for Updates
        // stay enabled.
        if (a->text() == "Hide Others" || a->text() == "Show All") {
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        }
        if (a->text() == "Quit Posella" || a->text() == "Check for Updates…") {
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
        }
    }
}

// posellaMenu is filled on aboutToShow with 13 actions. Index 12 is the hint text, which is
// disabled.
TEST_F(Shell, TheViewMenuIsRebuiltForTheStateEachTimeItOpens) {
    AppDelegate& app = launch();
    QMenu* view = app.menu().posellaMenu();
    emit view->aboutToShow();
    Items items = itemsOf(view);
    ASSERT_EQ(items.size(), 13u);
    EXPECT_EQ(items[0], (std::pair<std::string, std::string>{"New arrangement", "Ctrl+R"}));
    EXPECT_EQ(items[1], (std::pair<std::string, std::string>{"Gift This Posella…", "Ctrl+G"}));
    EXPECT_EQ(items[2].first, "Scheduled Sends…");
    EXPECT_EQ(items[4],
              (std::pair<std::string, std::string>{"Put Posella on the Desktop", "Ctrl+D"}));
    EXPECT_EQ(items[5],
              (std::pair<std::string, std::string>{"Bring the Posella Window to Front", "Ctrl+0"}));
    EXPECT_EQ(items[7].first, "Desktop Posella Sits");
    EXPECT_EQ(items[8].first, "Card");
    EXPECT_EQ(items[9].first, "Desktop Posella Size");
    EXPECT_EQ(items[10].first, "Clicks Pass Through the Desktop Posella");
    EXPECT_EQ(items[12].first, viewMenuHint);
    EXPECT_FALSE(view->actions()[12]->isEnabled());

    // Card lists "No card", then a separator, then the occasions, for allOccasions.size() + 1
    // actions. Exactly one action is checked, and its data holds the recipe occasion's raw value.
    QMenu* card = view->actions()[8]->menu();
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->actions().size(), allOccasions.size() + 1);
    EXPECT_EQ(card->actions()[0]->text(), "No card");
    EXPECT_TRUE(card->actions()[1]->isSeparator());
    // The arrangement's occasion is checked.
    int checked = 0;
    for (QAction* a : card->actions())
        if (a->isChecked()) {
            ++checked;
            EXPECT_EQ(a->data().toInt(), rawValue(engine_->recipe().occasion));
        }
    EXPECT_EQ(checked, 1);

    // Sits offers three places, with "behind windows" checked by default. Triggering the third
    // sets floating and stores 2 under desktopLevel.
    QMenu* sits = view->actions()[7]->menu();
    ASSERT_EQ(sits->actions().size(), 3);
    EXPECT_EQ(sits->actions()[0]->text(), "On the desktop (behind windows)");
    EXPECT_TRUE(sits->actions()[0]->isChecked());
    sits->actions()[2]->trigger();
    EXPECT_EQ(app.desktop().level(), DesktopLevel::floating);
    EXPECT_EQ(settings().number("desktopLevel"), 2);

    // On the desktop the first desktop item says so; the keys work without opening the menu.
    app.toggleDesktop();
    settle();
    emit view->aboutToShow();
    // Once on the desktop, item 4 reads "Take … Off" and floating is still checked. Toggling back
    // restores the original text.
    EXPECT_EQ(view->actions()[4]->text(), "Take Posella Off the Desktop");
    EXPECT_TRUE(view->actions()[7]->menu()->actions()[2]->isChecked());
    app.toggleDesktop();
    settle();
    emit view->aboutToShow();
    EXPECT_EQ(view->actions()[4]->text(), "Put Posella on the Desktop");
}

// Picking birthday changes only the occasion. The seed and the build serial stay the same. The
// recipe is put back at the end because the engine is shared.
TEST_F(Shell, ChoosingAnOccasionChangesOnlyTheCards) {
    AppDelegate& app = launch();
    QMenu* view = app.menu().posellaMenu();
    emit view->aboutToShow();
    const int serial = engine_->buildSerial();
    const PosellaRecipe before = engine_->recipe();
    QMenu* card = view->actions()[8]->menu();
    for (QAction* a : card->actions())
        if (!a->isSeparator() && a->data().toInt() == rawValue(Occasion::birthday)) a->trigger();
    EXPECT_EQ(engine_->recipe().occasion, Occasion::birthday);
    EXPECT_EQ(engine_->recipe().seed, before.seed);
    EXPECT_EQ(engine_->buildSerial(), serial) << "a card switch does not rebuild";
    engine_->setRecipe(before);
}

// close() returns false while the arrangement is in the studio and moves it to the desktop
// instead. The presentation turns to desktop with a transparent background, and the panel takes
// over the same view widget. desktopActive is stored as true, and the trace gains a frame line.
TEST_F(Shell, ClosingTheStudioSendsTheArrangementToTheDesktopThenCloses) {
    AppDelegate& app = launch();
    StudioWindow* studio = app.studio();
    ASSERT_TRUE(studio->isVisible());
    EXPECT_EQ(studio->view(), view_);
    EXPECT_FALSE(studio->close()) << "refused while the arrangement is in the studio";
    settle();
    EXPECT_TRUE(engine_->isOnDesktop());
    EXPECT_TRUE(app.desktop().isActive());
    EXPECT_EQ(engine_->presentation(), Presentation::desktop);
    EXPECT_TRUE(engine_->scene().background.isTransparent());
    EXPECT_FALSE(studio->isVisible());
    EXPECT_EQ(app.desktop().panelContent()->view(), view_) << "the view moved into the panel";
    EXPECT_TRUE(app.desktop().panel()->isVisible());
    EXPECT_EQ(settings().boolean("desktopActive"), true);
    EXPECT_TRUE(traceText().contains("[desktop] frame="));

    // Brought forward while on the desktop, closing it just closes it.
    studio->bringToFront();
    // After bringToFront while on the desktop, close is accepted and the desktop stays active.
    EXPECT_TRUE(studio->close());
    EXPECT_FALSE(studio->isVisible());
    EXPECT_TRUE(app.desktop().isActive());

    // The panel's close command brings the arrangement back into the studio window.
    app.desktop().panel()->close();
    // Closing the panel reverses every step above: studio presentation, an opaque background, the
    // view back in the studio, the panel hidden and desktopActive stored as false.
    settle();
    EXPECT_FALSE(engine_->isOnDesktop());
    EXPECT_FALSE(app.desktop().isActive());
    EXPECT_EQ(engine_->presentation(), Presentation::studio);
    EXPECT_FALSE(engine_->scene().background.isTransparent());
    EXPECT_EQ(studio->view(), view_);
    EXPECT_TRUE(studio->isVisible());
    EXPECT_FALSE(app.desktop().panel()->isVisible());
    EXPECT_EQ(settings().boolean("desktopActive"), false);
}

// The first toggle places a medium panel 40 in from the primary screen's available right and
// bottom edges. QRect's right() and bottom() are inclusive, hence the +1 on both sides.
TEST_F(Shell, FirstActivationPlacesAMediumPanelInTheCornerAndRemembersItsFrame) {
    AppDelegate& app = launch();
    app.toggleDesktop();
    settle();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = app.desktop().panel()->geometry();
    EXPECT_EQ(frame.size(), QSize(450, 520));
    EXPECT_EQ(frame.right() + 1, area.right() + 1 - 40);
    EXPECT_EQ(frame.bottom() + 1, area.bottom() + 1 - 40);

    app.desktop().panel()->move(20, 30);
    // Waits 400 ms, longer than the default settle, before reading the stored frame after the
    // move.
    settle(400);
    EXPECT_EQ(settings().string("desktopFrame"), "{{20, 30}, {450, 520}}");
    // chooseSize keeps the top-left corner and stores 0 for small. A tag of 7 is ignored for size.
    // For level, 7 leaves desktop, stored as 0.
    app.desktop().chooseSize(rawValue(DesktopSize::small));
    EXPECT_EQ(app.desktop().panel()->geometry(), QRect(20, 30, 320, 370));
    EXPECT_EQ(settings().number("desktopSize"), 0);
    app.desktop().chooseSize(7);
    EXPECT_EQ(app.desktop().size(), DesktopSize::small) << "a tag outside the sizes is ignored";
    app.desktop().chooseLevel(7);
    EXPECT_EQ(app.desktop().level(), DesktopLevel::desktop);
    EXPECT_FALSE(settings().number("desktopLevel"));
    app.toggleDesktop();
    settle();
}

// A click-through value stored as true is dropped at launch and its key removed. Toggling sets and
// then clears WindowTransparentForInput on the panel's window.
TEST_F(Shell, ClickThroughIsOffAtEveryLaunch) {
    settings().setBool("desktopClickThrough", true);
    AppDelegate& app = launch();
    EXPECT_FALSE(app.desktop().clickThrough());
    EXPECT_FALSE(settings().boolean("desktopClickThrough")) << "the stored key is removed";
    app.toggleDesktop();
    settle();
    app.desktop().toggleClickThrough();
    EXPECT_TRUE(app.desktop().panel()->windowHandle()->flags() & Qt::WindowTransparentForInput);
    app.desktop().toggleClickThrough();
    EXPECT_FALSE(app.desktop().panel()->windowHandle()->flags() & Qt::WindowTransparentForInput);
    app.toggleDesktop();
    settle();
}

// With desktopActive stored, launch goes straight to the desktop. The studio window is built but
// stays hidden. The saved frame at 5000, 5000 lies off every screen and is brought inside the
// primary screen's available area.
TEST_F(Shell, ALaunchThatWasOnTheDesktopShowsOnlyThePanel) {
    settings().setBool("desktopActive", true);
    settings().setString("desktopFrame", "{{5000, 5000}, {450, 520}}");
    AppDelegate& app = launch();
    EXPECT_TRUE(engine_->isOnDesktop());
    EXPECT_TRUE(app.desktop().panel()->isVisible());
    EXPECT_FALSE(app.studio()->isVisible()) << "the studio window exists but stays back";
    EXPECT_TRUE(traceText().contains("[restore] going to the desktop, studio window exists=true"));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(
        app.desktop().panel()->geometry()))
        << "a saved frame off every screen is brought onto the main one";
    app.toggleDesktop();
    settle();
}

// visibilityCheck shows the studio when nothing is visible and logs this once. Counts are taken
// against the number before, because the trace spans tests. A visible studio, or the panel on the
// desktop, leaves nothing to do.
TEST_F(Shell, WithNothingVisibleTheCheckBringsTheStudioBack) {
    AppDelegate& app = launch();
    app.studio()->hide();
    const int before = int(traceText().count("[lifecycle] no visible window — restoring studio"));
    app.visibilityCheck();
    EXPECT_TRUE(app.studio()->isVisible());
    EXPECT_EQ(traceText().count("[lifecycle] no visible window — restoring studio"), before + 1);
    // With a window in sight there is nothing to do.
    app.visibilityCheck();
    EXPECT_EQ(traceText().count("[lifecycle] no visible window — restoring studio"), before + 1);
    // The panel on the desktop is a way back too.
    app.toggleDesktop();
    settle();
    app.visibilityCheck();
    EXPECT_EQ(traceText().count("[lifecycle] no visible window — restoring studio"), before + 1);
    EXPECT_FALSE(app.studio()->isVisible());
    app.toggleDesktop();
    settle();
}

// Only the first URL is used, and the second code never reaches the trace. An unusable code leaves
// the recipe as it was and sets the redeem problem text. It also shows the gift in the visible
// studio.
TEST_F(Shell, GiftLinks) {
    AppDelegate& app = launch();
    app.openURLs({"posella://gift?code=00000-0000D", "posella://gift?code=ZZZZZ-73ZQB"});
    EXPECT_EQ(encodeGiftCode(engine_->recipe()), "00000-0000D") << "only the first URL counts";
    EXPECT_TRUE(traceText().contains("[gift] accepted 00000-0000D onDesktop=false"));
    EXPECT_FALSE(traceText().contains("ZZZZZ-73ZQB"));
    EXPECT_TRUE(engine_->redeemProblem() == std::nullopt);

    app.openURLs({"posella://gift?code=0JR30-GPT8Z"});
    EXPECT_EQ(encodeGiftCode(engine_->recipe()), "00000-0000D");
    EXPECT_TRUE(traceText().contains("[gift] no usable code in posella://gift?code=0JR30-GPT8Z"));
    ASSERT_TRUE(engine_->redeemProblem());
    EXPECT_EQ(*engine_->redeemProblem(),
              "That link didn’t carry a posella — the code in it is incomplete or was changed in "
              "transit. Ask whoever sent it for the ten characters and type them here.");
    EXPECT_TRUE(engine_->showingGift());
    EXPECT_TRUE(app.studio()->isVisible());

    // A good link clears the problem; on the desktop it stays there.
    app.toggleDesktop();
    settle();
    app.handleLaunchArguments({"posella://gift/0JR30-GPT8Y"});
    EXPECT_EQ(encodeGiftCode(engine_->recipe()), "0JR30-GPT8Y");
    EXPECT_TRUE(traceText().contains("[gift] accepted 0JR30-GPT8Y onDesktop=true"));
    EXPECT_FALSE(engine_->redeemProblem());
    EXPECT_TRUE(app.desktop().panel()->isVisible());
    app.toggleDesktop();
    settle();
}

// An empty argument list from a later launch shows the studio and un-minimizes it.
TEST_F(Shell, ALaterLaunchWithoutALinkBringsTheStudioForward) {
    AppDelegate& app = launch();
    app.studio()->showMinimized();
    settle();
    app.handleLaunchArguments({});
    EXPECT_TRUE(app.studio()->isVisible());
    EXPECT_FALSE(app.studio()->isMinimized());
}

// buildContextMenu returns a menu that the test owns through unique_ptr. The turntable label
// follows the current autoSpin state. Item 7 carries a tooltip, and item 9 is a disabled hint.
TEST_F(Shell, ThePanelsContextMenu) {
    AppDelegate& app = launch();
    app.toggleDesktop();
    settle();
    std::unique_ptr<QMenu> menu(app.desktop().buildContextMenu(nullptr));
    const Items items = itemsOf(menu.get());
    EXPECT_EQ(items,
              (Items{{"New arrangement", "Ctrl+R"},
                     {"Gift This Posella…", "Ctrl+G"},
                     {engine_->autoSpin() ? "Stop the turntable" : "Start the turntable", ""},
                     {"---", ""},
                     {"Vase tint", ""},
                     {"Sits", ""},
                     {"Size", ""},
                     {"Click through it", ""},
                     {"---", ""},
                     {"Move: hold Ctrl and drag", ""},
                     {"Take Posella Off the Desktop", "Ctrl+D"},
                     {"---", ""},
                     {"Quit Posella", "Ctrl+Q"}}));
    EXPECT_EQ(menu->actions()[7]->toolTip(),
              "Let clicks pass to the desktop. The posella can no longer be spun or moved; Ctrl+D "
              "brings it back.");
    EXPECT_FALSE(menu->actions()[9]->isEnabled());
    QMenu* tints = menu->actions()[4]->menu();
    ASSERT_EQ(tints->actions().size(), int(allGlassTints.size()));
    const int serial = engine_->buildSerial();
    const GlassTint before = engine_->recipe().tint;
    // (raw + 1) % size wraps around, so the chosen tint always differs from the current one. It
    // stays in range even when the current tint is the last.
    const auto other = allGlassTints[(rawValue(before) + 1) % allGlassTints.size()];
    tints->actions()[rawValue(other)]->trigger();
    EXPECT_EQ(engine_->recipe().tint, other);
    EXPECT_EQ(engine_->buildSerial(), serial) << "a tint switch does not rebuild";

    const bool spinning = engine_->autoSpin();
    // Triggering the turntable item flips autoSpin, and the state is restored afterwards for the
    // shared engine. Item 10 then takes the arrangement off the desktop and back into the studio.
    menu->actions()[2]->trigger();
    EXPECT_EQ(engine_->autoSpin(), !spinning);
    engine_->setAutoSpin(spinning);

    menu->actions()[10]->trigger();
    settle();
    EXPECT_FALSE(engine_->isOnDesktop());
    EXPECT_TRUE(app.studio()->isVisible());
}

// Encode then decode must give back each list, including an empty one, spaces, a newline and
// non-ASCII text. Each junk input decodes to nothing, including a 70000-byte argument that encodes
// without complaint.
TEST(SingleInstance, TheWireFormat) {
    const std::vector<std::vector<std::string>> messages = {
        {}, {"posella://gift?code=0JR30-GPT8Y"}, {"--desktop", "two words", "line\nbreak", "Ünï"}};
    for (const auto& arguments : messages)
        EXPECT_EQ(decodeInstanceMessage(encodeInstanceMessage(arguments)), arguments);
    QByteArray tooLong = encodeInstanceMessage({std::string(70000, 'x')});
    const QByteArray junk[] = {"", "\0\0", QByteArray("\0\0\0\5abc\0", 8),
                               QByteArray("\0\0\0\3abc", 7), tooLong};
    for (const QByteArray& bytes : junk) EXPECT_FALSE(decodeInstanceMessage(bytes)) << bytes.size();
}

// Flags are dropped, and so is the value after a flag that takes one, such as --code ABC or
// --reset-loop 5. "-x" is dropped but the "x" after it is kept.
TEST(SingleInstance, PositionalArguments) {
    EXPECT_EQ(
        positionalArguments({"posella://gift?code=1", "--desktop", "--code", "ABC", "-x", "x"}),
        (std::vector<std::string>{"posella://gift?code=1", "x"}));
    EXPECT_EQ(positionalArguments({"--reset-loop", "5"}), std::vector<std::string>{});
}

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsOver) {
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    // A core application is made only if none exists, since Shell tests may already have made a
    // QApplication.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    const QString socket = instanceSocketName(scratch().filePath("instance.conf").toStdString());
    // With no server listening, forwarding fails.
    EXPECT_FALSE(forwardToRunningInstance(socket, {"nobody listens"}, 500));

    InstanceServer server;
    ASSERT_TRUE(server.listen(socket)) << server.errorString().toStdString();
    InstanceServer second;
    // A second server cannot listen on a name already in use.
    EXPECT_FALSE(second.listen(socket)) << "one instance per name";

    std::vector<std::vector<std::string>> received;
    QObject::connect(&server, &InstanceServer::argumentsReceived,
                     [&](const std::vector<std::string>& a) { received.push_back(a); });
    bool forwarded = false;
    // Forwarding runs on its own thread while this thread pumps events for up to 10 s, so the
    // server can accept the connection and emit argumentsReceived.
    std::thread launch([&] {
        forwarded = forwardToRunningInstance(socket, {"posella://x", "--desktop"});
    });
    QElapsedTimer clock;
    clock.start();
    while (received.empty() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    launch.join();
    EXPECT_TRUE(forwarded);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::vector<std::string>{"posella://x", "--desktop"}));
    // The socket name comes from the settings path, so different paths give different names.
    EXPECT_NE(instanceSocketName("/a/Posella.conf"), instanceSocketName("/b/Posella.conf"));
}

// Enabling writes a desktop entry in the given folder, and disabling deletes it. A path with
// spaces is quoted, a percent sign is doubled, and a dollar sign is quoted with two backslashes
// before it in the file.
TEST(OpenAtLogin, TheAutostartEntry) {
    QTemporaryDir folder;
    Autostart autostart(folder.filePath("autostart").toStdString());
    EXPECT_FALSE(autostart.enabled());
    ASSERT_TRUE(autostart.setEnabled(true, "/opt/posella/bin/posella"));
    EXPECT_TRUE(autostart.enabled());
    QFile entry(QString::fromStdString(autostart.entryPath().string()));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nExec=/opt/posella/bin/posella\n"));
    entry.close();
    ASSERT_TRUE(autostart.setEnabled(false, ""));
    EXPECT_FALSE(autostart.enabled());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(autostart.entryPath().string())));

    struct Case {
        const char* executable;
        const char* exec;
    };
    for (const Case& c : {Case{"/home/me/My Apps/posella", "Exec=\"/home/me/My Apps/posella\""},
                          Case{"/tmp/100%/posella", "Exec=/tmp/100%%/posella"},
                          Case{"/tmp/a$b/posella", "Exec=\"/tmp/a\\\\$b/posella\""}})
        EXPECT_NE(Autostart::entryText(c.executable).find(std::string("\n") + c.exec + "\n"),
                  std::string::npos)
            << c.executable << "\n"
            << Autostart::entryText(c.executable);
    // A desktop that switched the entry off has the last word.
    ASSERT_TRUE(autostart.setEnabled(true, "/usr/bin/posella"));
    // Appending Hidden=true to the entry makes enabled() false. A path containing a newline is
    // refused.
    QFile off(QString::fromStdString(autostart.entryPath().string()));
    ASSERT_TRUE(off.open(QIODevice::Append));
    off.write("Hidden=true\n");
    off.close();
    EXPECT_FALSE(autostart.enabled());
    EXPECT_FALSE(autostart.setEnabled(true, "/bad\npath"));
}

// slopePerStep is the growth per sample: {1, 3, 5, 7} rises 2 a step, and one value gives 0. The
// flat series repeats 400, 400.4, 400.8 and passes, while the leaking series rises 1 MB a step and
// fails. The last argument, 0.5, lies between these two slopes. Twelve samples pass, and either
// budget exceeded fails.
TEST(MemoryCheck, Verdicts) {
    EXPECT_DOUBLE_EQ(slopePerStep({1, 3, 5, 7}), 2);
    EXPECT_DOUBLE_EQ(slopePerStep({4}), 0);
    std::vector<double> flat, leaking;
    for (int i = 0; i < 50; ++i) {
        flat.push_back(400 + (i % 3) * 0.4);
        leaking.push_back(400 + i * 1.0);
    }
    const MemorySample idle{.residentMB = 420, .peakMB = 900};
    struct Case {
        const char* what;
        std::vector<double> resident;
        MemorySample idle;
        double idleBudget, peakBudget;
        bool passes;
    };
    const Case cases[] = {
        {"within every budget", flat, idle, 600, 1200, true},
        {"idle over its budget", flat, {.residentMB = 650, .peakMB = 900}, 600, 1200, false},
        {"peak over its budget", flat, {.residentMB = 420, .peakMB = 1300}, 600, 1200, false},
        {"a megabyte more after every rebuild", leaking, idle, 600, 1200, false},
        {"too few rebuilds for a slope", std::vector<double>(leaking.begin(), leaking.begin() + 12),
         idle, 600, 1200, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judgeMemory(c.resident, c.idle, c.idleBudget, c.peakBudget, 0.5).passed, c.passes)
            << c.what;
    // Reads this process's own memory; the peak must be at least the resident size.
    const auto sample = sampleMemory();
    ASSERT_TRUE(sample);
    EXPECT_GT(sample->residentMB, 1);
    EXPECT_GE(sample->peakMB, sample->residentMB);
}

}  // namespace
}  // namespace posella
