/*
 * Moves the live view between the studio window and a frameless, see-through desktop panel, and
 * keeps that panel's stacking level, size, click-through and stored frame. The controller creates
 * one panel with its content widget on first need; activate takes the view from the studio, or the
 * view given by setView, puts it in the content, shows the panel and puts the studio away, while
 * deactivate flips the state at once and queues the view's return. Context-menu requests, the
 * panel's shortcuts and its close command all lead back into the controller, and moves are saved
 * to settings 250 ms after the last one. A factory installed once makes screen readers see the
 * content as a single image described by the engine.
 */
#include "app/desktop_controller.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

#include "app/desktop_layout.h"
#include "app/studio_window.h"
#include "app/window_hints.h"
#include "engine/posella_engine.h"
#include "platform/settings.h"
#include "platform/trace.h"
#include "studio/vase.h"

namespace posella {

// Served as the content's accessible help text.
const char* const desktopPanelHelp =
    "Drag to turn the posella. Arrow keys turn and tilt it, space starts and stops the turntable, "
    "plus and minus move closer and further away. Show the menu for arrangement, tint, size and "
    "where it sits. Escape brings the posella back to its window.";

namespace {

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// A prefix test, so any platform name beginning with "wayland" counts.
bool onWayland() {
    return QGuiApplication::platformName().startsWith("wayland");
}

// The content as a screen reader sees it: one image, described by the engine, whose menu can be
// asked for.
class PanelContentAccessible : public QAccessibleWidget {
  public:
    // Declared with the Graphic role so the content is presented as an image.
    explicit PanelContentAccessible(DesktopPanelContent* content)
        : QAccessibleWidget(content, QAccessible::Graphic) {}
    // Reporting no children hides the live view inside, so the panel reads as one image.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        // The widget is the DesktopPanelContent this interface was made for, so the cast holds.
        // With a null engine the name falls back to "Posella" and the value is empty.
        PosellaEngine* engine = static_cast<DesktopPanelContent*>(widget())->engine();
        switch (t) {
            case QAccessible::Name:
                return engine ? QString::fromStdString(engine->accessibilityValue())
                              : QStringLiteral("Posella");
            case QAccessible::Description:
                return QStringLiteral("posella");
            case QAccessible::Value:
                return engine ? engine->statLineText() : QString();
            case QAccessible::Help:
                return QString::fromUtf8(desktopPanelHelp);
            default:
                return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override { return {showMenuAction()}; }
    void doAction(const QString& name) override {
        // Any other action name is ignored.
        if (name != showMenuAction()) return;
        auto* content = static_cast<DesktopPanelContent*>(widget());
        // After the request has been answered, as a menu opened from a click would be.
        QMetaObject::invokeMethod(
            content,
            [content] {
                // The menu opens at the centre of the content, mapped to screen coordinates.
                emit content->menuRequested(content->mapToGlobal(content->rect().center()));
            },
            Qt::QueuedConnection);
    }
    // No key bindings are advertised for the action.
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Qt passes the object's class name from its meta-object; only an exact
// posella::DesktopPanelContent widget gets the custom interface, and null lets Qt use its other
// factories or its default.
QAccessibleInterface* panelAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("posella::DesktopPanelContent") && object &&
        object->isWidgetType())
        return new PanelContentAccessible(static_cast<DesktopPanelContent*>(object));
    return nullptr;
}

// A 16 by 16 transparent icon with a circle in the tint's light colour and a faint dark outline;
// the 1.5 offset and 13 diameter keep the antialiased edge inside the pixmap.
QIcon swatch(GlassTint tint) {
    const glm::vec3 c = tintColors(tint).light;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0, 0, 0, 90));
    // The tint colour's components are taken as fractions from 0 to 1.
    painter.setBrush(QColor::fromRgbF(c.r, c.g, c.b));
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    return QIcon(pixmap);
}

// Gives, for example, "rgba(255,255,255,255)" for opaque white; components stay within 0 to 255,
// so 64 bytes are ample.
std::string colourText(const QColor& colour) {
    char text[64];
    std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%d)", colour.red(), colour.green(),
                  colour.blue(), colour.alpha());
    return text;
}

}  // namespace

DesktopPanelContent::DesktopPanelContent(PosellaEngine* engine, QWidget* parent)
    : QWidget(parent), engine_(engine) {
    // The factory is installed only once, on the first content built, before any interface for it
    // is asked for.
    static bool factoryInstalled = false;
    if (!factoryInstalled) {
        QAccessible::installFactory(panelAccessibleFactory);
        factoryInstalled = true;
    }
    // The content paints no background of its own, so only the held view shows.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    // Zero margins and spacing let the held view fill the content.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void DesktopPanelContent::holdView(QWidget* view) {
    // A null view, or the one already held, is ignored, so the layout never gets the same widget
    // twice.
    if (!view || view == view_) return;
    view_ = view;
    layout()->addWidget(view);
    // addWidget reparents the view into the content, and a reparented widget is hidden until shown
    // again.
    view->show();
}

QWidget* DesktopPanelContent::releaseView() {
    QWidget* view = view_;
    if (view) layout()->removeWidget(view);
    // Clearing the pointer lets a later holdView of the same widget go through.
    view_ = nullptr;
    return view;
}

void DesktopPanelContent::contextMenuEvent(QContextMenuEvent* event) {
    // A right click or the menu key becomes a request at the event's screen position; accepting it
    // keeps the event from going to parent widgets.
    emit menuRequested(event->globalPos());
    event->accept();
}

DesktopPanel::DesktopPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
    setWindowTitle("Posella");
    setObjectName("desktopPanel");
    setAccessibleName("Posella");
    setAccessibleDescription("floating window");
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // The panel is never deleted by a close.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A panel that does not take the focus from the window the user is working in when it
    // appears; clicking into it still gives it the keys.
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void DesktopPanel::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open; onClose, which activate and showPanel set to
    // leave, decides what happens instead.
    event->ignore();
    if (onClose) onClose();
}

void DesktopPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Feeds the frame-saving timer in the controller.
    emit moved();
}

DesktopController::DesktopController(PosellaEngine& engine, Settings& settings,
                                     StudioWindow* studio, QObject* parent)
    : QObject(parent), engine_(engine), settings_(settings), studio_(studio) {
    level_ = storedDesktopLevel(settings_);
    size_ = storedDesktopSize(settings_);
    // Click-through is never carried over: a panel nobody can click must not survive a restart.
    settings_.remove("desktopClickThrough");
    clickThrough_ = false;
    // Single-shot and restarted on each move, so a drag writes the frame once, 250 ms after the
    // last move.
    frameSaver_.setSingleShot(true);
    frameSaver_.setInterval(250);
    connect(&frameSaver_, &QTimer::timeout, this, &DesktopController::saveFrame);
}

DesktopController::~DesktopController() {
    // The panel has no parent, so the controller deletes it; the content is its child and goes
    // with it.
    delete panel_;
}

void DesktopController::createPanel() {
    // Later calls return at once, so the panel and content are built only once.
    if (panel_) return;
    int mainScreen = 0;
    const auto screens = currentScreens(&mainScreen);
    // Uses the stored "desktopFrame" when usable, otherwise the main screen's bottom-right corner,
    // kept on screen either way.
    const QRect frame =
        initialPanelFrame(settings_.string("desktopFrame"), size_, screens, mainScreen);
    panel_ = new DesktopPanel();
    panel_->setGeometry(frame);
    content_ = new DesktopPanelContent(&engine_, panel_);
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    connect(panel_, &DesktopPanel::moved, this, [this] {
        // Only moves of a visible panel restart the saver, so placing a hidden panel is not
        // stored.
        if (panel_->isVisible()) frameSaver_.start();
    });
    connect(content_, &DesktopPanelContent::menuRequested, this, &DesktopController::popUpMenu);
    // The panel's own keys, for when it has the focus and the studio's menus are out of sight.
    auto addKey = [this](QKeySequence keys, std::function<void()> action) {
        auto* shortcut = new QAction(panel_);
        shortcut->setShortcut(keys);
        shortcut->setShortcutContext(Qt::WindowShortcut);
        connect(shortcut, &QAction::triggered, this, std::move(action));
        panel_->addAction(shortcut);
    };
    addKey(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { engine_.newArrangement(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_G), [this] {
        if (showGift) showGift();
    });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_D), [this] { leave(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] {
        if (quit) quit();
    });
    trace(std::string("[a11y] panel axTitle=") + panel_->windowTitle().toStdString() +
          " label=" + panel_->accessibleName().toStdString() +
          " subrole=" + panel_->accessibleDescription().toStdString() + " contentIsElement=true");
}

DesktopPanel* DesktopController::ensurePanel() {
    createPanel();
    return panel_;
}

void DesktopController::activate() {
    createPanel();
    panel_->onClose = [this] { leave(); };
    // The studio's view when there is a studio, otherwise the view given with setView; with
    // neither, the panel is still shown, empty.
    QWidget* view = studio_ ? studio_->releaseView() : looseView_.data();
    if (view) content_->holdView(view);

    settings_.setBool("desktopActive", true);
    active_ = true;
    engine_.setPresentation(Presentation::desktop);
    // Forces the native window into being so windowHandle is not null when the input flag and
    // level are set before showing.
    panel_->winId();
    if (QWindow* handle = panel_->windowHandle())
        handle->setFlag(Qt::WindowTransparentForInput, clickThrough_);
    applyLevel();
    panel_->show();
    applyLevel();  // once mapped, the window manager takes the level as a request
    panel_->raise();
    if (view) view->setFocus(Qt::OtherFocusReason);
    // Screen readers are told the content appeared and the studio was hidden before the studio is
    // put away.
    QAccessibleEvent created(content_, QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&created);
    if (studio_) {
        QAccessibleEvent left(studio_, QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&left);
        studio_->putAway();
    }
    traceState();
    emit activeChanged(true);
}

void DesktopController::deactivate() {
    // Returns at once when not active, so repeated calls change nothing.
    if (!active_) return;
    // State and presentation change at once; the view only moves once the queued call runs.
    engine_.releaseCardHold();
    settings_.setBool("desktopActive", false);
    active_ = false;
    engine_.setPresentation(Presentation::studio);
    // The view goes back after the current event (a key or a menu choice in the panel) is done
    // with it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (active_) return;  // put back on the desktop meanwhile
            QWidget* view = content_ ? content_->releaseView() : nullptr;
            if (studio_) {
                if (view) studio_->holdView(view);
                studio_->bringToFront();
            }
            // The panel is hidden only after the view has been taken out of it.
            if (panel_) panel_->hide();
        },
        Qt::QueuedConnection);
    emit activeChanged(false);
}

// The path for the close command, Ctrl+D and the menu item; unlike deactivate alone, it also
// clears the engine's on-desktop flag.
void DesktopController::leave() {
    if (!active_) return;
    deactivate();
    engine_.setOnDesktop(false);
}

void DesktopController::applyLevel() {
    if (!panel_) return;
    panel_->winId();
    // With WindowHints the level goes through them; otherwise floating sets stays-on-top, desktop
    // sets stays-on-bottom and normal clears both.
    if (WindowHints::available()) {
        WindowHints::apply(panel_->windowHandle(), level_);
    } else if (QWindow* handle = panel_->windowHandle()) {
        // Elsewhere (Wayland) the toolkit's hints are all there is; the compositor may ignore
        // them.
        handle->setFlag(Qt::WindowStaysOnTopHint, level_ == DesktopLevel::floating);
        handle->setFlag(Qt::WindowStaysOnBottomHint, level_ == DesktopLevel::desktop);
    }
}

void DesktopController::applySize() {
    // Stored before the panel check, so the choice persists even when no panel exists yet.
    settings_.setNumber("desktopSize", rawValue(size_));
    if (!panel_) return;
    int mainScreen = 0;
    const auto screens = currentScreens(&mainScreen);
    // Keeps the top-left corner and swaps in the new size, then pulls the frame back inside the
    // screen.
    panel_->setGeometry(resizedPanelFrame(panel_->geometry(), size_, screens, mainScreen));
}

void DesktopController::showPanel() {
    // Unlike activate, neither moves the view nor changes the active state.
    createPanel();
    panel_->onClose = [this] { leave(); };
    applyLevel();
    panel_->show();
    applyLevel();
    panel_->raise();
}

void DesktopController::chooseLevel(int tag) {
    const auto level = desktopLevelFromRaw(tag);
    // Tags outside the enumeration are dropped before anything is announced or stored.
    if (!level) return;
    // The change is announced before it is made.
    engine_.announceChange();
    level_ = *level;
    settings_.setNumber("desktopLevel", tag);
    applyLevel();
}

void DesktopController::chooseSize(int tag) {
    const auto size = desktopSizeFromRaw(tag);
    if (!size) return;
    engine_.announceChange();
    size_ = *size;
    applySize();
}

void DesktopController::toggleClickThrough() {
    engine_.announceChange();
    // The flag flips even without a panel, so the next activate applies it; it is never stored,
    // and the constructor removes any old setting.
    clickThrough_ = !clickThrough_;
    if (!panel_) return;
    panel_->winId();
    if (QWindow* handle = panel_->windowHandle())
        handle->setFlag(Qt::WindowTransparentForInput, clickThrough_);
}

void DesktopController::saveFrame() {
    // Hidden or missing panels are not saved; the text is in the form rectFromText reads back.
    if (!panel_ || !panel_->isVisible()) return;
    settings_.setString("desktopFrame", rectText(panel_->geometry()));
}

void DesktopController::traceState() {
    // Reads panel_ unchecked, so it runs only after createPanel, as in activate.
    const QRect view = content_ && content_->view() ? content_->view()->geometry() : QRect();
    const QColor background = panel_->palette().color(QPalette::Window);
    const bool transparentBackground = panel_->testAttribute(Qt::WA_TranslucentBackground);
    std::string line =
        "[desktop] frame=" + rectText(panel_->geometry()) +
        " level=" + std::to_string(rawValue(level_)) + " (" + std::string(levelLabel(level_)) +
        ")" + " visible=" + boolText(panel_->isVisible()) +
        " opaque=" + boolText(!transparentBackground) + " view=" + rectText(view) +
        " bg=" + (transparentBackground ? std::string("clear") : colourText(background)) +
        " sceneBGnil=" + boolText(engine_.scene().background.isTransparent()) + " " +
        engine_.stateDescription();
    if (onWayland())
        line += " stacking=best-effort (Wayland gives applications no say in stacking)";
    trace(line);
}

void DesktopController::popUpMenu(QPoint globalPosition) {
    QMenu* menu = buildContextMenu(panel_);
    // The menu deletes itself once closed, so each request builds and owns a fresh one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

QMenu* DesktopController::buildContextMenu(QWidget* parent) {
    // Checked items and the turntable label reflect the state at build time, not later changes
    // while the menu is open.
    auto* menu = new QMenu(parent);
    QAction* fresh = menu->addAction("New arrangement", [this] { engine_.newArrangement(); });
    fresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    QAction* gift = menu->addAction("Gift This Posella…", [this] {
        if (showGift) showGift();
    });
    gift->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    menu->addAction(engine_.autoSpin() ? "Stop the turntable" : "Start the turntable",
                    [this] { engine_.userToggledAutoSpin(); });
    menu->addSeparator();

    QMenu* tints = menu->addMenu("Vase tint");
    for (GlassTint tint : allGlassTints) {
        const std::string_view name = displayName(tint);
        QAction* item =
            tints->addAction(swatch(tint), QString::fromUtf8(name.data(), qsizetype(name.size())));
        item->setData(rawValue(tint));
        item->setCheckable(true);
        item->setChecked(engine_.recipe().tint == tint);
        // Each item captures its raw tag and turns it back into a tint when triggered.
        connect(item, &QAction::triggered, this, [this, tag = rawValue(tint)] {
            const auto chosen = glassTintFromRaw(tag);
            if (!chosen) return;
            // The recipe is read at trigger time and only its tint replaced, so other changes
            // since the menu was built are kept.
            PosellaRecipe recipe = engine_.recipe();
            recipe.tint = *chosen;
            engine_.setRecipe(recipe);
        });
    }
    QMenu* sits = menu->addMenu("Sits");
    for (DesktopLevel level : allDesktopLevels) {
        QAction* item = sits->addAction(QString::fromUtf8(levelLabel(level).data()));
        item->setData(rawValue(level));
        item->setCheckable(true);
        item->setChecked(level == level_);
        connect(item, &QAction::triggered, this,
                [this, tag = rawValue(level)] { chooseLevel(tag); });
    }
    QMenu* sizes = menu->addMenu("Size");
    for (DesktopSize size : allDesktopSizes) {
        QAction* item = sizes->addAction(QString::fromUtf8(sizeLabel(size).data()));
        item->setData(rawValue(size));
        item->setCheckable(true);
        item->setChecked(size == size_);
        connect(item, &QAction::triggered, this, [this, tag = rawValue(size)] { chooseSize(tag); });
    }
    QAction* through = menu->addAction("Click through it", [this] { toggleClickThrough(); });
    through->setCheckable(true);
    through->setChecked(clickThrough_);
    through->setToolTip(
        "Let clicks pass to the desktop. The posella can no longer be spun or moved; Ctrl+D "
        "brings it back.");
    menu->setToolTipsVisible(true);
    menu->addSeparator();
    // A disabled item that only tells how to move the panel.
    menu->addAction("Move: hold Ctrl and drag")->setEnabled(false);
    QAction* off = menu->addAction("Take Posella Off the Desktop", [this] { leave(); });
    off->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    menu->addSeparator();
    QAction* quitItem = menu->addAction("Quit Posella", [this] {
        if (quit) quit();
    });
    quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    return menu;
}

}  // namespace posella
