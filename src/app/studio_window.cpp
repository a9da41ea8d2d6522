/*
 * Hosts the live view in a main window that remembers where it was. Placement is read from
 * settings at construction. Moves and resizes restart a 250 ms single-shot timer whose timeout
 * stores the geometry, so a drag is saved once it stops. Closing goes through closeGuard, and both
 * closing and putAway release the engine's card hold.
 */
#include "app/studio_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "app/desktop_layout.h"
#include "engine/posella_engine.h"
#include "platform/settings.h"

namespace posella {
namespace {

const QSize studioContentSize(1240, 840);

}  // namespace

StudioWindow::StudioWindow(PosellaEngine& engine, Settings& settings, QWidget* parent)
    : QMainWindow(parent), engine_(engine), settings_(settings) {
    setWindowTitle("Posella");
    setObjectName("studio");
    // Kept false so that a close leaves the object, and the view it holds, alive for bringToFront.
    setAttribute(Qt::WA_DeleteOnClose, false);
    holder_ = new QWidget(this);
    auto* layout = new QVBoxLayout(holder_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(holder_);
    // Moves and resizes come in bursts while the user drags; the frame is stored once it rests.
    frameSaver_.setSingleShot(true);
    frameSaver_.setInterval(250);
    connect(&frameSaver_, &QTimer::timeout, this, &StudioWindow::saveFrame);
    placeFromSettings();
}

void StudioWindow::holdView(QWidget* view) {
    if (!view || view == view_) return;
    view_ = view;
    // addWidget reparents the view to the holder. releaseView removes it from the layout but
    // leaves that parent for whoever takes the view next.
    holder_->layout()->addWidget(view);
    view->show();
}

QWidget* StudioWindow::releaseView() {
    QWidget* view = view_;
    if (view) holder_->layout()->removeWidget(view);
    view_ = nullptr;
    return view;
}

void StudioWindow::bringToFront() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void StudioWindow::putAway() {
    engine_.releaseCardHold();
    // Clearing the focus first leaves no widget of the hidden window holding keyboard focus.
    if (QWidget* focus = focusWidget()) focus->clearFocus();
    hide();
}

void StudioWindow::placeFromSettings() {
    int mainScreen = 0;
    const auto screens = currentScreens(&mainScreen);
    setGeometry(studioFrame(settings_.string(frameKey), studioContentSize, screens, mainScreen));
}

void StudioWindow::saveFrame() {
    // A minimised or maximised window's geometry is not where the user left the window.
    if (!isVisible() || isMinimized() || isMaximized() || isFullScreen()) return;
    settings_.setString(frameKey, rectText(geometry()));
}

void StudioWindow::closeEvent(QCloseEvent* event) {
    // Saved before asking the guard, so the frame is kept even when the close is refused.
    saveFrame();
    if (closeGuard && !closeGuard()) {
        event->ignore();
        return;
    }
    engine_.releaseCardHold();
    event->accept();
}

void StudioWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // Only while visible, so the setGeometry done in placeFromSettings before the window is shown
    // does not store a frame.
    if (isVisible()) frameSaver_.start();
}

void StudioWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible()) frameSaver_.start();
}

}  // namespace posella
