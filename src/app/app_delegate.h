#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_menu.h"
#include "app/studio_window.h"

namespace posella {

class DesktopController;
class PosellaEngine;
class Settings;

// How the delegate is made; everything but the engine, settings and view may stay empty.
struct DelegateOptions {
    // Starts the gift scheduler (absent in a headless run and in tests).
    std::function<void()> startScheduler;
    // Starts the memory self-check (the --reset-loop count), 2 s after launch.
    std::function<void()> startMemoryCheck;
    // Creates the tray item (false in tests that run without a tray).
    bool statusItem = true;
    // Started in the background (the launch agent's wake-up): nothing is brought forward.
    bool background = false;
    // Where the "Open at Login" entry goes; empty for the user's autostart folder.
    std::string autostartFolder;
};

// The application delegate: the launch sequence (menus, tray item, studio window, the studio or
// the desktop), the visibility check that keeps one way back to the arrangement on screen,
// gift links and later launches handed over by the single-instance server. Owns the studio
// window, the desktop controller, the menus and the tray item.
// Thread safety: main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
  public:
    // The engine and settings outlive the delegate; the view (the live view, or whatever stands
    // in for it) is moved between the studio window and the desktop panel and owned by them.
    AppDelegate(PosellaEngine& engine, Settings& settings, QWidget* view,
                DelegateOptions options = {});
    ~AppDelegate() override;

    // The launch sequence.
    void didFinishLaunching();
    // Only the first URL is looked at: a gift code is opened, anything else is reported as a
    // link without a usable code.
    void openURLs(const std::vector<std::string>& urls);
    // A later launch without a URL: the studio window comes forward. Answers whether the
    // default handling should still run (there was no studio window).
    bool shouldHandleReopen();
    // What a later launch handed over (its arguments without the program path).
    void handleLaunchArguments(const std::vector<std::string>& arguments);
    // On becoming active once launched, and after the launch delay.
    void visibilityCheck();

    void toggleDesktop();
    void bringStudioToFront();
    void showGift();
    void quit();

    bool launched() const { return launched_; }
    StudioWindow* studio() const { return studio_; }
    DesktopController& desktop() { return *desktop_; }
    MainMenu& menu() { return *menu_; }
    StatusItem* statusItem() const { return statusItem_.get(); }
    AppActions actions();

  private:
    PosellaEngine& engine_;
    Settings& settings_;
    DelegateOptions options_;
    QPointer<StudioWindow> studio_;
    std::unique_ptr<DesktopController> desktop_;
    MainMenu* menu_ = nullptr;
    std::unique_ptr<StatusItem> statusItem_;
    bool launched_ = false;
};

}  // namespace posella
