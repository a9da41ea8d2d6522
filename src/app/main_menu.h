#pragma once

#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <vector>

namespace posella {

class DesktopController;
class PosellaEngine;

// What the menus ask of the application. An empty action leaves its item in place, disabled
// (the windows some items open arrive later; "Hide Others" and "Show All" have no meaning on
// Linux desktops).
struct AppActions {
    std::function<void()> about;
    std::function<void()> supportDevelopers;
    std::function<void()> checkForUpdates;
    std::function<void()> openAtLogin;  // flips the XDG autostart entry
    std::function<bool()> opensAtLogin;
    std::function<void()> hide;
    std::function<void()> hideOthers;
    std::function<void()> showAll;
    std::function<void()> quit;
    std::function<void()> toggleDesktop;
    std::function<void()> bringStudioToFront;
    std::function<void()> showGift;
    std::function<void()> scheduledSends;
};

// The hint line at the foot of the "View" menu.
extern const char* const viewMenuHint;

// The menu bar: "Posella", "Edit", "View", "Window", in that order, with the Linux keys (Ctrl for
// the Command key). The "View" menu is rebuilt from scratch every time it is about to open (and
// once at the start, so its keys work before it was ever opened); the "Window" menu lists the
// open windows after its own items. Thread safety: main thread only.
class MainMenu : public QObject {
    Q_OBJECT
  public:
    // The engine, controller and bar outlive the menu.
    MainMenu(PosellaEngine& engine, DesktopController& desktop, AppActions actions, QMenuBar* bar);

    QMenuBar* bar() const { return bar_; }
    QMenu* posellaMenu() const { return viewMenu_; }
    void rebuildViewMenu();
    void rebuildWindowMenu();

  private:
    void buildApplicationMenu();
    void buildEditMenu();

    PosellaEngine& engine_;
    DesktopController& desktop_;
    AppActions actions_;
    QMenuBar* bar_;
    QMenu* applicationMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    std::vector<QMenu*> viewSubmenus_;
};

// The tray item: the Posella icon (the icon theme's, else the bundled one), described as
// "Posella", with a menu rebuilt each time it opens. Thread safety: main thread only.
class StatusItem : public QObject {
    Q_OBJECT
  public:
    StatusItem(PosellaEngine& engine, AppActions actions, QObject* parent = nullptr);
    ~StatusItem() override;

    QSystemTrayIcon& item() { return item_; }
    QMenu* menu() const { return menu_; }
    void rebuildMenu();

  private:
    PosellaEngine& engine_;
    AppActions actions_;
    QSystemTrayIcon item_;
    QMenu* menu_ = nullptr;
};

}  // namespace posella
