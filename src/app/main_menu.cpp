/*
 * Builds the application's menu bar and its tray menu, wiring each item either to an AppActions
 * callback or straight to the engine and desktop controller. MainMenu adds the Posella, Edit, View
 * and Window menus in that order. Posella and Edit are built once. View and Window are emptied and
 * refilled on every aboutToShow, so their titles, check marks and window list match the state at
 * the moment they open. StatusItem does the same for the tray icon's context menu. Every callback
 * item goes through addItem, so a missing action gives a disabled item, not an absent one.
 */
#include "app/main_menu.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QWidget>

#include "app/app_icon.h"
#include "app/desktop_controller.h"
#include "app/desktop_layout.h"
#include "engine/posella_engine.h"
#include "recipe/catalogues.h"

namespace posella {

// Shown as a disabled line at the end of the View menu; the dots are UTF-8, which is why it is
// read with fromUtf8.
const char* const viewMenuHint =
    "Drag to spin · Ctrl-drag or the top edge moves it · scroll to zoom · space toggles the "
    "turntable · double-click to reframe";

namespace {

// The lambda holds its own copy of action, so the caller's std::function need not outlive the
// item; menus keep the same shape whatever the application supplies.
QAction* addItem(QMenu* menu, const QString& title, const std::function<void()>& action,
                 QKeySequence keys = {}) {
    QAction* item = menu->addAction(title);
    if (!keys.isEmpty()) item->setShortcut(keys);
    // The menu is the connection's context object, so the connection ends when the menu is
    // destroyed.
    if (action)
        QObject::connect(item, &QAction::triggered, menu, [action] { action(); });
    else
        item->setEnabled(false);
    return item;
}

// The Edit items act on whichever widget has the keyboard, as the text fields' own keys would.
void sendToFocus(const char* slot) {
    // The slot is found by name at run time; with no focused widget, or one without that slot,
    // nothing happens to any widget.
    if (QWidget* focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot, Qt::DirectConnection);
}

// Empties a menu whose items may be in the middle of being triggered (a key that changes what
// the menu shows): they go once the event is over.
void emptyMenu(QMenu* menu) {
    // actions() hands back a copy of the list, so removing items while walking it is sound.
    for (QAction* action : menu->actions()) {
        menu->removeAction(action);
        // Only actions the menu owns are deleted; a submenu's own action is left for its submenu,
        // which rebuildViewMenu deletes. deleteLater rather than delete keeps a just-triggered
        // item alive until its event returns.
        if (action->parent() == menu) action->deleteLater();
    }
}

// The title follows the engine's current state, one reason the menus showing it are rebuilt each
// time they open.
QString desktopToggleTitle(const PosellaEngine& engine) {
    return engine.isOnDesktop() ? "Take Posella Off the Desktop" : "Put Posella on the Desktop";
}

}  // namespace

// Parented to the bar, so the object goes with it. The first rebuilds run here so the View and
// Window shortcuts work before either menu was opened.
MainMenu::MainMenu(PosellaEngine& engine, DesktopController& desktop, AppActions actions,
                   QMenuBar* bar)
    : QObject(bar), engine_(engine), desktop_(desktop), actions_(std::move(actions)), bar_(bar) {
    buildApplicationMenu();
    buildEditMenu();
    viewMenu_ = bar_->addMenu("View");
    connect(viewMenu_, &QMenu::aboutToShow, this, &MainMenu::rebuildViewMenu);
    rebuildViewMenu();
    windowMenu_ = bar_->addMenu("Window");
    connect(windowMenu_, &QMenu::aboutToShow, this, &MainMenu::rebuildWindowMenu);
    rebuildWindowMenu();
}

void MainMenu::buildApplicationMenu() {
    applicationMenu_ = bar_->addMenu("Posella");
    QMenu* m = applicationMenu_;
    addItem(m, "About Posella", actions_.about);
    addItem(m, "Support the Developers — $4.99", actions_.supportDevelopers);
    m->addSeparator();
    addItem(m, "Check for Updates…", actions_.checkForUpdates);
    QAction* login = addItem(m, "Open at Login", actions_.openAtLogin);
    login->setCheckable(true);
    // Without opensAtLogin the item still toggles but never shows a check mark. With it, the mark
    // is read again on each showing, since the autostart entry can change between openings.
    if (actions_.opensAtLogin) {
        login->setChecked(actions_.opensAtLogin());
        connect(m, &QMenu::aboutToShow, login,
                [login, opens = actions_.opensAtLogin] { login->setChecked(opens()); });
    }
    m->addSeparator();
    addItem(m, "Hide Posella", actions_.hide, QKeySequence(Qt::CTRL | Qt::Key_H));
    addItem(m, "Hide Others", actions_.hideOthers, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H));
    addItem(m, "Show All", actions_.showAll);
    m->addSeparator();
    QAction* quit = addItem(m, "Quit Posella", actions_.quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
    // QuitRole lets Qt put the item where the platform expects a quit command.
    quit->setMenuRole(QAction::QuitRole);
}

void MainMenu::buildEditMenu() {
    // Each lambda is non-empty, so these items are never disabled; they act on whatever widget has
    // focus when triggered.
    QMenu* m = bar_->addMenu("Edit");
    addItem(
        m, "Undo", [] { sendToFocus("undo"); }, QKeySequence(Qt::CTRL | Qt::Key_Z));
    addItem(
        m, "Redo", [] { sendToFocus("redo"); }, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    addItem(
        m, "Cut", [] { sendToFocus("cut"); }, QKeySequence(Qt::CTRL | Qt::Key_X));
    addItem(
        m, "Copy", [] { sendToFocus("copy"); }, QKeySequence(Qt::CTRL | Qt::Key_C));
    addItem(
        m, "Paste", [] { sendToFocus("paste"); }, QKeySequence(Qt::CTRL | Qt::Key_V));
    addItem(
        m, "Select All", [] { sendToFocus("selectAll"); }, QKeySequence(Qt::CTRL | Qt::Key_A));
}

void MainMenu::rebuildViewMenu() {
    QMenu* m = viewMenu_;
    emptyMenu(m);
    // Submenus are children of the View menu, so without this they would pile up there on every
    // opening.
    for (QMenu* submenu : viewSubmenus_) submenu->deleteLater();
    viewSubmenus_.clear();

    // Calls the engine directly rather than through AppActions.
    addItem(
        m, "New arrangement", [this] { engine_.newArrangement(); },
        QKeySequence(Qt::CTRL | Qt::Key_R));
    addItem(m, "Gift This Posella…", actions_.showGift, QKeySequence(Qt::CTRL | Qt::Key_G));
    addItem(m, "Scheduled Sends…", actions_.scheduledSends);
    m->addSeparator();
    addItem(m, desktopToggleTitle(engine_), actions_.toggleDesktop,
            QKeySequence(Qt::CTRL | Qt::Key_D));
    addItem(m, "Bring the Posella Window to Front", actions_.bringStudioToFront,
            QKeySequence(Qt::CTRL | Qt::Key_0));
    m->addSeparator();

    // Kept in viewSubmenus_ so the next rebuild deletes it.
    auto* sits = new QMenu("Desktop Posella Sits", m);
    for (DesktopLevel level : allDesktopLevels) {
        QAction* item = sits->addAction(QString::fromUtf8(levelLabel(level).data()));
        // Each item stores and captures the level's raw value; the check mark reflects the
        // controller's level at rebuild time.
        item->setData(rawValue(level));
        item->setCheckable(true);
        item->setChecked(level == desktop_.level());
        connect(item, &QAction::triggered, this,
                [this, tag = rawValue(level)] { desktop_.chooseLevel(tag); });
    }
    m->addMenu(sits);
    viewSubmenus_.push_back(sits);

    auto* card = new QMenu("Card", m);
    for (Occasion occasion : allOccasions) {
        QAction* item = card->addAction(
            QString::fromUtf8(cardName(occasion).data(), qsizetype(cardName(occasion).size())));
        item->setData(rawValue(occasion));
        item->setCheckable(true);
        item->setChecked(occasion == engine_.recipe().occasion);
        connect(item, &QAction::triggered, this, [this, tag = rawValue(occasion)] {
            const auto chosen = occasionFromRaw(tag);
            // An unknown tag changes nothing.
            if (!chosen) return;
            // The whole recipe is copied and set back with only the occasion changed, so its other
            // fields stay as they were.
            PosellaRecipe recipe = engine_.recipe();
            recipe.occasion = *chosen;
            engine_.setRecipe(recipe);
        });
        // A separator follows the none entry, setting it apart from the occasions after it.
        if (occasion == Occasion::none) card->addSeparator();
    }
    m->addMenu(card);
    viewSubmenus_.push_back(card);

    auto* size = new QMenu("Desktop Posella Size", m);
    for (DesktopSize s : allDesktopSizes) {
        QAction* item = size->addAction(QString::fromUtf8(sizeLabel(s).data()));
        item->setData(rawValue(s));
        item->setCheckable(true);
        item->setChecked(s == desktop_.size());
        connect(item, &QAction::triggered, this,
                [this, tag = rawValue(s)] { desktop_.chooseSize(tag); });
    }
    m->addMenu(size);
    viewSubmenus_.push_back(size);

    // The check mark is read from the controller on each rebuild; triggering only asks the
    // controller to flip it.
    QAction* through = addItem(m, "Clicks Pass Through the Desktop Posella",
                               [this] { desktop_.toggleClickThrough(); });
    through->setCheckable(true);
    through->setChecked(desktop_.clickThrough());
    m->addSeparator();
    // Added without addItem, so it has no callback; it is owned by the menu and removed by the
    // next emptyMenu.
    m->addAction(QString::fromUtf8(viewMenuHint))->setEnabled(false);
}

// The items act on whichever window is active when they are triggered, not when the menu was
// built.
void MainMenu::rebuildWindowMenu() {
    QMenu* m = windowMenu_;
    emptyMenu(m);
    addItem(
        m, "Minimize",
        [] {
            if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
        },
        QKeySequence(Qt::CTRL | Qt::Key_M));
    addItem(m, "Zoom", [] {
        if (QWidget* window = QApplication::activeWindow())
            window->isMaximized() ? window->showNormal() : window->showMaximized();
    });
    addItem(m, "Bring All to Front", [] {
        // Only visible windows of plain Qt::Window type are raised; dialogs, tools and popups are
        // left as they are.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->windowType() == Qt::Window) window->raise();
    });
    // The open windows, as a windows menu lists them.
    bool first = true;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->windowType() != Qt::Window) continue;
        if (first) m->addSeparator();
        first = false;
        QAction* item = m->addAction(window->windowTitle(), [window] {
            window->show();
            window->raise();
            window->activateWindow();
        });
        item->setCheckable(true);
        // The active window's entry carries the check mark.
        item->setChecked(window == QApplication::activeWindow());
    }
}

StatusItem::StatusItem(PosellaEngine& engine, AppActions actions, QObject* parent)
    : QObject(parent), engine_(engine), actions_(std::move(actions)) {
    item_.setIcon(posellaIcon());
    item_.setToolTip("Posella");
    // The menu has no parent, so the destructor deletes it.
    menu_ = new QMenu();
    menu_->setTitle("Posella");
    connect(menu_, &QMenu::aboutToShow, this, &StatusItem::rebuildMenu);
    rebuildMenu();
    item_.setContextMenu(menu_);
    // A left click on the item opens the same menu where the tray host does not.
    connect(&item_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // Trigger is a plain click on the icon; the menu is rebuilt first so it is current, then
        // opened at the cursor.
        if (r == QSystemTrayIcon::Trigger) {
            rebuildMenu();
            menu_->popup(QCursor::pos());
        }
    });
    item_.show();
}

StatusItem::~StatusItem() {
    // The icon is hidden before its context menu is deleted.
    item_.hide();
    delete menu_;
}

// Four items only, rebuilt on each opening so the desktop toggle's title is current.
void StatusItem::rebuildMenu() {
    QMenu* m = menu_;
    emptyMenu(m);
    addItem(m, desktopToggleTitle(engine_), actions_.toggleDesktop);
    addItem(m, "Bring the Posella Window to Front", actions_.bringStudioToFront);
    addItem(m, "Gift This Posella…", actions_.showGift);
    m->addSeparator();
    addItem(m, "Quit Posella", actions_.quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
}

}  // namespace posella
