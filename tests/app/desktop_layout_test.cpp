// Where the desktop panel and the studio window go: the first placement, saved frames kept on
// screen, size changes, the stored level and size, and the frame's text form.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/desktop_layout.h"
#include "platform/settings.h"

namespace posella {
namespace {

// A laptop screen with a 32-pixel panel along its top, and a second screen to its right.
const ScreenArea laptop{{0, 0, 1440, 900}, {0, 32, 1440, 868}};
// The second screen starts at x 1440, so it sits right of the laptop's 1440-wide screen. Its free
// area equals its full area, so it has no panel.
const ScreenArea external{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}};

// Each row runs initialPanelFrame and compares the result with a QRect of x, y, width and height.
// The sizes the rows expect are small 320 × 370, medium 450 × 520 and large 620 × 720. With
// nothing stored, the panel sits 40 in from the free area's right and bottom edges. For medium on
// the laptop that gives x = 1440 − 450 − 40 = 950 and y = 32 + 868 − 520 − 40 = 340.
TEST(DesktopLayout, PanelFrames) {
    struct Case {
        const char* what;
        std::optional<std::string> saved;
        DesktopSize size;
        std::vector<ScreenArea> screens;
        // Index into screens. It picks the screen used for the default corner and for any frame
        // that has to be brought back on screen.
        int mainScreen;
        QRect expected;
    };
    // Saved frames are read in rectText form. A saved origin that fits on a screen is kept, and
    // the size always comes from the chosen DesktopSize. A width of 100 makes the saved frame
    // count as absent, while 101 does not. For the clamping rows: x 2500 with only the laptop
    // attached moves to 1440 − 450 = 990. y 800 overflows the bottom (800 + 520 > 900), so it
    // becomes 900 − 520 = 380. y 0 lies under the top panel, so it becomes 32.
    const Case cases[] = {
        {"nothing stored: 40 in from the right and bottom of the main screen's free area",
         std::nullopt,
         DesktopSize::medium,
         {laptop},
         0,
         {1440 - 450 - 40, 900 - 520 - 40, 450, 520}},
        {"the main screen is the second one",
         std::nullopt,
         DesktopSize::small,
         {laptop, external},
         1,
         {1440 + 1920 - 320 - 40, 1080 - 370 - 40, 320, 370}},
        {"no screen at all: a 1440 × 900 area stands in",
         std::nullopt,
         DesktopSize::large,
         {},
         0,
         {1440 - 620 - 40, 900 - 720 - 40, 620, 720}},
        {"a saved origin is kept, its size is not",
         "{{100, 200}, {320, 370}}",
         DesktopSize::medium,
         {laptop},
         0,
         {100, 200, 450, 520}},
        {"a saved frame on a screen no longer attached comes onto the main screen",
         "{{2500, 300}, {450, 520}}",
         DesktopSize::medium,
         {laptop},
         0,
         {1440 - 450, 300, 450, 520}},
        {"a frame hanging off the bottom is pulled up into the free area",
         "{{50, 800}, {450, 520}}",
         DesktopSize::medium,
         {laptop},
         0,
         {50, 900 - 520, 450, 520}},
        {"above the free area (under the top panel) it is pushed down",
         "{{50, 0}, {450, 520}}",
         DesktopSize::medium,
         {laptop},
         0,
         {50, 32, 450, 520}},
        {"a saved frame 100 wide is ignored",
         "{{100, 200}, {100, 370}}",
         DesktopSize::medium,
         {laptop},
         0,
         {1440 - 450 - 40, 900 - 520 - 40, 450, 520}},
        {"101 wide is a real frame",
         "{{100, 200}, {101, 370}}",
         DesktopSize::medium,
         {laptop},
         0,
         {100, 200, 450, 520}},
        {"a saved frame that does not read is ignored",
         "somewhere",
         DesktopSize::medium,
         {laptop},
         0,
         {1440 - 450 - 40, 900 - 520 - 40, 450, 520}},
        {"on the second screen it stays there",
         "{{2000, 100}, {450, 520}}",
         DesktopSize::medium,
         {laptop, external},
         0,
         {2000, 100, 450, 520}},
    };
    // Each row's description goes into the failure message, so a failing row names itself.
    for (const Case& c : cases)
        EXPECT_EQ(initialPanelFrame(c.saved, c.size, c.screens, c.mainScreen), c.expected)
            << c.what;
}

// resizedPanelFrame keeps x and y, takes the new size's width and height, and then keeps the frame
// on screen. Example: small at x 1000 grown to large is 620 wide, and 1000 + 620 = 1620 passes
// 1440. So x becomes 1440 − 620 = 820, while y 100 stays.
TEST(DesktopLayout, ASizeChangeKeepsTheTopLeftCorner) {
    const QRect medium(300, 100, 450, 520);
    EXPECT_EQ(resizedPanelFrame(medium, DesktopSize::large, {laptop}, 0),
              QRect(300, 100, 620, 720));
    EXPECT_EQ(resizedPanelFrame(medium, DesktopSize::small, {laptop}, 0),
              QRect(300, 100, 320, 370));
    // Grown past the right edge, it is kept on screen.
    EXPECT_EQ(resizedPanelFrame(QRect(1000, 100, 320, 370), DesktopSize::large, {laptop}, 0),
              QRect(1440 - 620, 100, 620, 720));
}

// A 450 × 520 frame cannot fit in a 400 × 300 free area. keepOnScreen therefore returns it unmoved
// at (−50, −50) rather than shifting it.
TEST(DesktopLayout, AFrameLargerThanTheScreenIsLeftWhereItIs) {
    const ScreenArea tiny{{0, 0, 400, 300}, {0, 0, 400, 300}};
    EXPECT_EQ(keepOnScreen(QRect(-50, -50, 450, 520), {tiny}, 0), QRect(-50, -50, 450, 520));
}

// With nothing saved, studioFrame centres the requested size in the main screen's free area. On
// the second screen that gives x = 1440 + (1920 − 1240) / 2 = 1780 and y = (1080 − 840) / 2 = 120.
// On the laptop, 1240 × 840 fits inside 1440 × 868, so the size is kept.
TEST(DesktopLayout, StudioFrames) {
    EXPECT_EQ(studioFrame(std::nullopt, {1240, 840}, {external}, 0),
              QRect(1440 + (1920 - 1240) / 2, (1080 - 840) / 2, 1240, 840));
    // A screen smaller than the window gets a window that fits it.
    EXPECT_EQ(studioFrame(std::nullopt, {1240, 840}, {laptop}, 0).size(), QSize(1240, 840));
    const ScreenArea small{{0, 0, 1024, 768}, {0, 0, 1024, 768}};
    // Here the requested size is larger than both sides of the free area, so the window becomes
    // exactly the free area.
    EXPECT_EQ(studioFrame(std::nullopt, {1240, 840}, {small}, 0), QRect(0, 0, 1024, 768));
    // x 4000 lies past both screens, which end at 3360. The frame is clamped to the main screen,
    // the laptop: x = 1440 − 800 = 640.
    EXPECT_EQ(studioFrame("{{4000, 50}, {800, 600}}", {1240, 840}, {laptop, external}, 0),
              QRect(1440 - 800, 50, 800, 600))
        << "a window left on a screen that has gone comes back";
    // Unlike the panel, the studio window keeps a saved frame's size as well as its origin.
    EXPECT_EQ(studioFrame("{{60, 70}, {800, 600}}", {1240, 840}, {laptop}, 0),
              QRect(60, 70, 800, 600));
}

// rectText writes "{{x, y}, {w, h}}". rectFromText allows spaces around any token. It returns
// nothing for empty text, a missing number, a negative width, a non-digit, trailing text or a
// number too large for an int.
TEST(DesktopLayout, RectText) {
    EXPECT_EQ(rectText(QRect(-12, 34, 450, 520)), "{{-12, 34}, {450, 520}}");
    EXPECT_EQ(rectFromText("{{-12, 34}, {450, 520}}"), QRect(-12, 34, 450, 520));
    EXPECT_EQ(rectFromText(" { {1,2} , {3 ,4} } "), QRect(1, 2, 3, 4));
    for (const char* junk : {"", "{{1, 2}, {3}}", "{{1, 2}, {-3, 4}}", "{{a, 2}, {3, 4}}",
                             "{{1, 2}, {3, 4}} trailing", "{{99999999999, 2}, {3, 4}}"})
        EXPECT_FALSE(rectFromText(junk)) << junk;
}

// Level and size are stored as numbers. The test points the settings at a file in a temporary
// folder and points them back at the default path at the end, so the user's settings are never
// touched.
TEST(DesktopLayout, StoredLevelAndSize) {
    QTemporaryDir folder;
    // The settings are switched before settings() is called, so every read and write below goes to
    // the temporary file.
    useSettingsFile(folder.filePath("Posella.conf").toStdString());
    Settings& s = settings();
    EXPECT_EQ(storedDesktopLevel(s), DesktopLevel::desktop) << "absent";
    EXPECT_EQ(storedDesktopSize(s), DesktopSize::medium) << "absent";
    struct Level {
        double stored;
        DesktopLevel read;
    };
    // 0, 1 and 2 map to desktop, normal and floating. Any other number, such as 7 or −1, reads as
    // desktop.
    for (const Level& c : {Level{0, DesktopLevel::desktop}, Level{1, DesktopLevel::normal},
                           Level{2, DesktopLevel::floating}, Level{7, DesktopLevel::desktop},
                           Level{-1, DesktopLevel::desktop}}) {
        s.setNumber("desktopLevel", c.stored);
        EXPECT_EQ(storedDesktopLevel(s), c.read) << c.stored;
    }
    struct Size {
        double stored;
        DesktopSize read;
    };
    // 0, 1 and 2 map to small, medium and large. An out-of-range number or a fraction such as 1.5
    // reads as medium.
    for (const Size& c : {Size{0, DesktopSize::small}, Size{1, DesktopSize::medium},
                          Size{2, DesktopSize::large}, Size{7, DesktopSize::medium},
                          Size{1.5, DesktopSize::medium}, Size{-1, DesktopSize::medium}}) {
        s.setNumber("desktopSize", c.stored);
        EXPECT_EQ(storedDesktopSize(s), c.read) << c.stored;
    }
    // A string stored under the level key is not parsed as a level, so the default comes back.
    s.setString("desktopLevel", "floating");
    EXPECT_EQ(storedDesktopLevel(s), DesktopLevel::desktop) << "a word is not a level";
    useSettingsFile(defaultSettingsPath());
}

}  // namespace
}  // namespace posella
