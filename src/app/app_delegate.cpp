/*
 * Builds the studio window and desktop controller, then in didFinishLaunching wires the menu, the
 * optional tray item and the engine hooks. It also decides from the stored desktopActive setting
 * whether the studio or the desktop comes up. A delayed visibility check, repeated on each later
 * activation, brings the studio forward, or failing that the panel, when no main window is
 * showing. After every change of desktop state, setOnDesktop is given the controller's actual
 * isActive(), so the engine and the controller agree even when activation does not take. Menu and
 * tray actions capture the delegate by pointer, so they must not outlive it.
 */
#include "app/app_delegate.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include "app/desktop_controller.h"
#include "app/single_instance.h"
#include "app/studio_window.h"
#include "engine/posella_engine.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/trace.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

// Where Linux users get new versions outside their package manager.
const char* const downloadPage = "https://posella.app/download";

// The first visibility check runs this long after launch; until then launched_ stays false, so
// activation events arriving earlier skip the check.
constexpr int visibilityCheckDelayMs = 1500;
constexpr int memoryCheckDelayMs = 2000;

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// An empty folder gives the default Autostart, otherwise one rooted at that folder; it is built
// fresh on each call, so it always reflects the current options.
Autostart autostartFor(const DelegateOptions& options) {
    return options.autostartFolder.empty() ? Autostart() : Autostart(options.autostartFolder);
}

}  // namespace

// The studio is made first because the desktop controller takes it; the controller's quit and
// showGift callbacks route back through the delegate.
AppDelegate::AppDelegate(PosellaEngine& engine, Settings& settings, QWidget* view,
                         DelegateOptions options)
    : engine_(engine), settings_(settings), options_(std::move(options)) {
    studio_ = new StudioWindow(engine_, settings_);
    studio_->holdView(view);
    desktop_ = std::make_unique<DesktopController>(engine_, settings_, studio_);
    desktop_->quit = [this] { quit(); };
    desktop_->showGift = [this] { showGift(); };
}

// Order matters: the tray item and the controller, which was given the studio pointer, go before
// the studio; data() is null if Qt already deleted the window, and deleting null does nothing.
AppDelegate::~AppDelegate() {
    statusItem_.reset();
    desktop_.reset();
    delete studio_.data();
}

AppActions AppDelegate::actions() {
    AppDelegate* self = this;
    AppActions a;
    a.about = [self] {
        QMessageBox::about(self->studio_, "About Posella",
                           "<h3>Posella</h3><p>A posella that does not wilt.</p><p>Version " +
                               QApplication::applicationVersion() +
                               "</p><p>Every arrangement is a ten-character gift code: the same "
                               "code rebuilds the same flowers on any machine.</p>");
    };
    a.checkForUpdates = [] { QDesktopServices::openUrl(QUrl(downloadPage)); };
    a.opensAtLogin = [self] { return autostartFor(self->options_).enabled(); };
    // Flips the entry to the opposite of its current state; a failure is only traced.
    a.openAtLogin = [self] {
        Autostart autostart = autostartFor(self->options_);
        if (!autostart.setEnabled(!autostart.enabled(), executablePath()))
            trace("[lifecycle] could not change the login entry " + autostart.entryPath().string());
    };
    // Only visible windows of type Qt::Window are minimized, so popups and tool windows stay.
    a.hide = [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->windowType() == Qt::Window) window->showMinimized();
    };
    a.quit = [self] { self->quit(); };
    a.toggleDesktop = [self] { self->toggleDesktop(); };
    a.bringStudioToFront = [self] { self->bringStudioToFront(); };
    a.showGift = [self] { self->showGift(); };
    return a;
}

void AppDelegate::didFinishLaunching() {
    // The menu bar lives in the studio window, the one window that has one on Linux.
    menu_ = new MainMenu(engine_, *desktop_, actions(), studio_->menuBar());
    connect(&engine_, &PosellaEngine::isOnDesktopChanged, menu_, &MainMenu::rebuildViewMenu);
    if (options_.statusItem) statusItem_ = std::make_unique<StatusItem>(engine_, actions());

    // Closing the studio while off the desktop sends the arrangement to the desktop and refuses
    // the close; once on the desktop the close goes through.
    studio_->closeGuard = [this] {
        if (engine_.isOnDesktop()) return true;
        desktop_->activate();
        engine_.setOnDesktop(desktop_->isActive());
        return false;
    };
    engine_.showStudio = [this] {
        if (studio_) studio_->bringToFront();
    };
    engine_.showPanel = [this] { desktop_->showPanel(); };
    // Acts only when the controller is active, so a repeated call changes nothing.
    engine_.leaveDesktopHook = [this] {
        if (desktop_->isActive()) {
            desktop_->deactivate();
            engine_.setOnDesktop(false);
        }
    };
    engine_.toggleDesktopHook = [this] { toggleDesktop(); };

    // A missing setting counts as false: the studio comes up unless the launch was in the
    // background; if the setting is true and the controller is not yet active, the desktop is
    // entered instead.
    if (!settings_.boolean("desktopActive").value_or(false)) {
        if (!options_.background) bringStudioToFront();
    } else if (!desktop_->isActive()) {
        trace(std::string("[restore] going to the desktop, studio window exists=") +
              boolText(studio_ != nullptr));
        desktop_->activate();
        engine_.setOnDesktop(desktop_->isActive());
    }
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive && launched_) visibilityCheck();
    });
    // The background flag is cleared by this first check only, so later activations check
    // visibility normally.
    QTimer::singleShot(visibilityCheckDelayMs, this, [this] {
        launched_ = true;
        // A launch in the background stays out of sight until the user asks for the window.
        if (options_.background) {
            options_.background = false;
            return;
        }
        visibilityCheck();
    });
    if (options_.startScheduler) options_.startScheduler();
    if (options_.startMemoryCheck)
        QTimer::singleShot(memoryCheckDelayMs, this, [this] { options_.startMemoryCheck(); });
}

void AppDelegate::visibilityCheck() {
    // Skipped while switching presentation, or while the desktop panel is visible, since either
    // already leaves a way back.
    if (engine_.isSwitchingPresentation()) return;
    if (desktop_->isActive() && desktop_->panel() && desktop_->panel()->isVisible()) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // A window that could be the main one: a normal window, not the panel or a menu.
        if (window->isVisible() && !window->isMinimized() && window->windowType() == Qt::Window &&
            window != desktop_->panel())
            return;
    }
    trace("[lifecycle] no visible window — restoring studio");
    if (studio_) {
        bringStudioToFront();
        return;
    }
    // Reached only when studio_ is null; setOnDesktop then mirrors whether showing the panel
    // activated the desktop.
    trace("[lifecycle] no studio window to be had — falling back to the panel");
    desktop_->showPanel();
    engine_.setOnDesktop(desktop_->isActive());
}

void AppDelegate::openURLs(const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    const std::string& url = urls.front();
    // A valid code is redeemed without bringing the studio forward.
    if (auto code = giftCodeFromURL(url)) {
        engine_.redeem(*code);
        return;
    }
    engine_.redeemUnusableLink(url);
    bringStudioToFront();
    engine_.setShowingGift(true);
}

// Returns true only without a studio window, and then handleLaunchArguments's call to
// bringStudioToFront does nothing.
bool AppDelegate::shouldHandleReopen() {
    if (!studio_) return true;
    // On the desktop the arrangement is where the user left it; the panel comes forward.
    if (desktop_->isActive()) {
        desktop_->showPanel();
        return false;
    }
    bringStudioToFront();
    return false;
}

void AppDelegate::handleLaunchArguments(const std::vector<std::string>& arguments) {
    const auto urls = positionalArguments(arguments);
    if (!urls.empty()) {
        openURLs(urls);
        return;
    }
    if (shouldHandleReopen()) bringStudioToFront();
}

// Whether activate or deactivate took is read back from the controller rather than assumed.
void AppDelegate::toggleDesktop() {
    if (desktop_->isActive()) {
        desktop_->deactivate();
    } else {
        desktop_->activate();
    }
    engine_.setOnDesktop(desktop_->isActive());
}

void AppDelegate::bringStudioToFront() {
    if (!studio_) return;
    // The studio holds the view only while the arrangement is not on the desktop; the window
    // itself may come forward either way.
    studio_->bringToFront();
}

void AppDelegate::showGift() {
    bringStudioToFront();
    engine_.setShowingGift(true);
}

void AppDelegate::quit() {
    // Not quit(): that first asks every window to close, and the studio window answers a close
    // by going to the desktop.
    QApplication::exit(0);
}

}  // namespace posella
