// The live view as assistive technology sees it, on Qt's offscreen platform (no GL needed to ask).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>

#include "engine/posella_engine.h"
#include "recipe/catalogues.h"
#include "ui/orbit_view.h"

namespace posella {
namespace {

// The offscreen platform is set before the QApplication exists. The one instance is created on
// first call and shared by every test. argc and argv are static because QApplication keeps
// referring to them.
QApplication& application() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

TEST(OrbitViewAccessibility, AnImageDescribedAsAPosella) {
    application();
    EngineOptions options;
    // A constant clock means the engine never sees time pass.
    options.clock = [] { return 10.0; };
    PosellaEngine engine(options);
    OrbitView view(engine);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Graphic);
    EXPECT_EQ(element->text(QAccessible::Description), "posella");
    // The name is the default recipe's style name followed by " posella".
    EXPECT_EQ(element->text(QAccessible::Name).toStdString(), style(0).name + " posella");
    EXPECT_EQ(element->text(QAccessible::Value).toStdString(), engine.accessibilityValue());
    EXPECT_EQ(element->text(QAccessible::Help),
              "Drag to turn the posella. Arrow keys turn and tilt it, space starts and stops the "
              "turntable, plus and minus move closer and further away.");

    // The value follows the arrangement.
    PosellaRecipe other = engine.recipe();
    other.styleID = 2;
    other.flowerCount = 9;
    engine.setRecipe(other);
    EXPECT_EQ(element->text(QAccessible::Value).toStdString(), engine.accessibilityValue());
    EXPECT_EQ(element->text(QAccessible::Name).toStdString(), style(2).name + " posella");
}

}  // namespace
}  // namespace posella
