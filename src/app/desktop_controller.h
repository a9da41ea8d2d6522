#pragma once

#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "recipe/catalogues.h"

namespace posella {

class PosellaEngine;
class Settings;
class StudioWindow;

// The panel's content: a see-through widget holding the live view; as a screen reader sees it,
// one image described by the engine (the view inside is left out).
class DesktopPanelContent : public QWidget {
    Q_OBJECT
  public:
    explicit DesktopPanelContent(PosellaEngine* engine, QWidget* parent = nullptr);

    PosellaEngine* engine() const { return engine_; }
    // Puts the view in, filling the content and resizing with it.
    void holdView(QWidget* view);
    // Takes the view out (it keeps no parent of ours); null when there is none.
    QWidget* releaseView();
    QWidget* view() const { return view_; }

  signals:
    void menuRequested(QPoint globalPosition);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    PosellaEngine* engine_;
    QPointer<QWidget> view_;
};

// The frameless, see-through top-level window the arrangement sits in on the desktop. Its close
// command runs onClose instead of closing; every move is reported so the frame can be stored.
class DesktopPanel : public QWidget {
    Q_OBJECT
  public:
    explicit DesktopPanel(QWidget* parent = nullptr);
    std::function<void()> onClose;

  signals:
    void moved();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
};

// Moves the live view between the studio window and the desktop panel and keeps the panel's
// level, size, click-through and frame. Owned by the application delegate for the life of the
// application. Thread safety: main thread only.
class DesktopController : public QObject {
    Q_OBJECT
  public:
    // The engine and settings outlive the controller; the studio may be null (then the view is
    // given with setView and there is nothing to return to).
    DesktopController(PosellaEngine& engine, Settings& settings, StudioWindow* studio,
                      QObject* parent = nullptr);
    ~DesktopController() override;

    bool isActive() const { return active_; }
    DesktopLevel level() const { return level_; }
    DesktopSize size() const { return size_; }
    bool clickThrough() const { return clickThrough_; }
    DesktopPanel* panel() const { return panel_; }
    DesktopPanelContent* panelContent() const { return content_; }

    // The panel, made on first use (activation makes it too).
    DesktopPanel* ensurePanel();
    // The live view when there is no studio window to take it from.
    void setView(QWidget* view) { looseView_ = view; }

    // Puts the arrangement on the desktop / brings it back into the studio window.
    void activate();
    void deactivate();
    // Pushes the level or size to the panel.
    void applyLevel();
    void applySize();
    // Orders the panel front without the full activation (the last way back to the arrangement).
    void showPanel();

    // Menu choices: announce the change, then set and apply (and store) it. Tags outside the
    // enumeration are ignored.
    void chooseLevel(int tag);
    void chooseSize(int tag);
    void toggleClickThrough();

    // The panel's context menu, built afresh; the caller owns it. quit and gift are run by its
    // "Quit Posella" and "Gift This Posella…" items.
    QMenu* buildContextMenu(QWidget* parent);
    std::function<void()> quit;
    std::function<void()> showGift;

  signals:
    void activeChanged(bool active);

  private:
    void createPanel();
    void leave();
    void saveFrame();
    void traceState();
    void popUpMenu(QPoint globalPosition);

    PosellaEngine& engine_;
    Settings& settings_;
    QPointer<StudioWindow> studio_;
    QPointer<QWidget> looseView_;
    DesktopPanel* panel_ = nullptr;
    DesktopPanelContent* content_ = nullptr;
    bool active_ = false;
    DesktopLevel level_ = DesktopLevel::desktop;
    bool clickThrough_ = false;
    DesktopSize size_ = DesktopSize::medium;
    QTimer frameSaver_;
};

// The help text of the panel's content.
extern const char* const desktopPanelHelp;

}  // namespace posella
