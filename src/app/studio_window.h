#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace posella {

class PosellaEngine;
class Settings;

// The studio window: the main window whose content is the live view. Its frame is stored under
// "windowFrames/studio" whenever it moves or is resized, and it comes back there (kept on screen)
// or centred at 1240 × 840 when nothing was stored. Closing it asks closeGuard first; the window
// is never deleted on close. Thread safety: main thread only.
class StudioWindow : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr const char* frameKey = "windowFrames/studio";

    StudioWindow(PosellaEngine& engine, Settings& settings, QWidget* parent = nullptr);

    // The live view; the window does not take ownership away from whoever moves it next.
    void holdView(QWidget* view);
    QWidget* releaseView();
    QWidget* view() const { return view_; }

    // Shows it (un-minimised), raises it and asks for the focus.
    void bringToFront();
    // Orders it out; a card being written on gives the turntable back.
    void putAway();

    // Answers whether the window may close; without a guard it closes.
    std::function<bool()> closeGuard;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void placeFromSettings();
    void saveFrame();

    PosellaEngine& engine_;
    Settings& settings_;
    QPointer<QWidget> view_;
    QWidget* holder_ = nullptr;
    QTimer frameSaver_;
};

}  // namespace posella
