// --ax-windows: whether a screen reader can reach the application's windows and what it hears
// there, in the studio and on the desktop, with the real windows on Qt's offscreen platform.
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenuBar>

#include <cstdio>
#include <functional>
#include <string>

#include "app/app_delegate.h"
#include "app/desktop_controller.h"
#include "app/self_checks.h"
#include "app/studio_window.h"
#include "cards/card_store.h"
#include "engine/posella_engine.h"
#include "platform/settings.h"
#include "recipe/gift_code.h"
#include "recipe/launch_recipe.h"
#include "ui/orbit_view.h"

namespace posella {
namespace {

// Counts failed expectations and prints one line per check, flushed straight away so each result
// is out before the next check runs; the run's exit status comes from the count.
struct Findings {
    int failures = 0;
    void expect(bool ok, const std::string& what) {
        std::printf("%s%s\n", ok ? "ok    " : "FAIL  ", what.c_str());
        std::fflush(stdout);
        if (!ok) ++failures;
    }
};

// A null element yields an empty string, so a check against a missing element fails by comparison
// instead of dereferencing null.
std::string text(QAccessibleInterface* element, QAccessible::Text which) {
    return element ? element->text(which).toStdString() : std::string();
}

// The first element under root (root included) that the test accepts, walking as a screen reader
// does: through children, never through widgets it was not shown.
QAccessibleInterface* find(QAccessibleInterface* root,
                           const std::function<bool(QAccessibleInterface*)>& accept) {
    if (!root) return nullptr;
    if (accept(root)) return root;
    // Depth first with children in index order, so the first match in a pre-order walk is
    // returned.
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface* found = find(root->child(i), accept)) return found;
    return nullptr;
}

// Pumps the event loop for about ms milliseconds, at most 20 ms per pass, so queued calls and show
// and hide events are handled before the accessibility tree is read.
void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Null counts as not visible, so a missing element fails every reachability check.
bool visible(QAccessibleInterface* element) {
    return element && !element->state().invisible;
}

}  // namespace

// Creates the QApplication itself, so it must run before one exists and the platform variable must
// be set first. The arguments are not read. Returns 0 when every expectation held and 1 otherwise.
int runAxWindowsCheck(const Arguments&) {
    // The real windows, drawn nowhere: no display server is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps references to argc and argv, which must stay valid for its
    // whole life.
    static int argc = 1;
    static char name[] = "posella";
    static char* argv[] = {name, nullptr};
    QApplication::setOrganizationName("Posella");
    QApplication::setApplicationName("Posella");
    // Lives until the process ends, after everything that was shown in it.
    new QApplication(argc, argv);
    // Keeps the event loop from ending when windows are hidden or closed as the arrangement moves
    // between the studio and the panel.
    QApplication::setQuitOnLastWindowClosed(false);

    Findings check;
    EngineOptions options;
    options.recipe = launchRecipe(settings(), gatedCardPersistence());
    PosellaEngine engine(options);
    auto* view = new OrbitView(engine);
    DelegateOptions delegateOptions;
    delegateOptions.statusItem = false;
    AppDelegate delegate(engine, settings(), view, delegateOptions);
    // Shown as far as the widgets and a screen reader can tell, but never put on a screen: the
    // offscreen platform has no OpenGL to compose the live view's window with.
    delegate.studio()->setAttribute(Qt::WA_DontShowOnScreen);
    // ensurePanel builds the panel now so the attribute is set before activation first shows it.
    delegate.desktop().ensurePanel()->setAttribute(Qt::WA_DontShowOnScreen);
    delegate.didFinishLaunching();
    settle(200);

    // Every later search starts here, as a screen reader starts from the application.
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    check.expect(app != nullptr, "the application is an accessibility element");
    auto isStudio = [&](QAccessibleInterface* e) { return e->object() == delegate.studio(); };
    QAccessibleInterface* studio = find(app, isStudio);
    check.expect(visible(studio), "the studio window is reachable from the application");
    // The message carries the name actually found, so a failure shows what would be heard.
    check.expect(text(studio, QAccessible::Name) == "Posella",
                 "the studio window is called \"" + text(studio, QAccessible::Name) + "\"");

    QAccessibleInterface* bar =
        find(studio, [](QAccessibleInterface* e) { return e->role() == QAccessible::MenuBar; });
    std::string menus;
    // Joins the names of the menu bar's direct children with ", ", for example four menus give
    // "Posella, Edit, View, Window"; without a menu bar the string stays empty and the check
    // fails.
    for (int i = 0; bar && i < bar->childCount(); ++i)
        menus += (i ? ", " : "") + text(bar->child(i), QAccessible::Name);
    check.expect(menus == "Posella, Edit, View, Window", "the menu bar reads " + menus);

    // The current recipe's gift code, looked for inside the live view's value.
    const std::string code = encodeGiftCode(engine.recipe());
    auto isView = [&](QAccessibleInterface* e) { return e->object() == view; };
    QAccessibleInterface* live = find(studio, isView);
    check.expect(visible(live), "the live view is reachable in the studio window");
    check.expect(live && live->role() == QAccessible::Graphic, "the live view is an image");
    check.expect(
        text(live, QAccessible::Description) == "posella",
        "the live view's role description is \"" + text(live, QAccessible::Description) + "\"");
    check.expect(text(live, QAccessible::Name) == engine.accessibilityLabel(),
                 "the live view is labelled \"" + text(live, QAccessible::Name) + "\"");
    // A substring match only: the value may say more around "Gift code " and the code.
    check.expect(text(live, QAccessible::Value).find("Gift code " + code) != std::string::npos,
                 "the live view's value describes the arrangement and its code " + code);
    check.expect(!text(live, QAccessible::Help).empty(), "the live view has a help text");

    // On the desktop: the panel is the one window, its content one image.
    delegate.toggleDesktop();
    // Lets the toggle's queued work and the panel's show events be processed before the panel is
    // looked for.
    settle(200);
    DesktopController& desktop = delegate.desktop();
    // Both the engine's flag and the controller's state must agree that the arrangement is on the
    // desktop.
    check.expect(engine.isOnDesktop() && desktop.isActive(), "the arrangement went to the desktop");
    QAccessibleInterface* panel =
        find(app, [&](QAccessibleInterface* e) { return e->object() == desktop.panel(); });
    check.expect(visible(panel), "the desktop panel is reachable from the application");
    check.expect(text(panel, QAccessible::Name) == "Posella",
                 "the desktop panel is called \"" + text(panel, QAccessible::Name) + "\"");
    check.expect(
        text(panel, QAccessible::Description) == "floating window",
        "the desktop panel's subrole is \"" + text(panel, QAccessible::Description) + "\"");
    QAccessibleInterface* content =
        find(panel, [&](QAccessibleInterface* e) { return e->object() == desktop.panelContent(); });
    check.expect(visible(content), "the panel's content is reachable in the panel");
    // No children is what PanelContentAccessible reports, hiding the live view inside from a
    // screen reader.
    check.expect(content && content->role() == QAccessible::Graphic && content->childCount() == 0,
                 "the panel's content is one image without children");
    check.expect(text(content, QAccessible::Name) == engine.accessibilityValue(),
                 "the panel's content is labelled with the spoken description");
    check.expect(
        text(content, QAccessible::Value) == engine.statLine(),
        "the panel's content has the status line \"" + engine.statLine() + "\" as its value");
    check.expect(text(content, QAccessible::Help) == desktopPanelHelp,
                 "the panel's content has the panel's help text");
    // The action interface comes from the content's custom accessible, which offers the show-menu
    // action.
    QAccessibleActionInterface* actions = content ? content->actionInterface() : nullptr;
    check.expect(
        actions && actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()),
        "the panel's content offers its menu");
    // Looked up again from the application, so the check covers what a reader walking the tree now
    // finds.
    studio = find(app, isStudio);
    check.expect(!visible(studio), "the studio window is out of sight while on the desktop");

    // Back in the studio.
    delegate.toggleDesktop();
    // Longer than before: deactivate hands the view back to the studio through a queued call,
    // which must have run.
    settle(300);
    studio = find(app, isStudio);
    live = find(studio, isView);
    check.expect(!engine.isOnDesktop() && visible(studio) && visible(live),
                 "the live view is back in the studio window and reachable");
    return check.failures == 0 ? 0 : 1;
}

}  // namespace posella
