/*
 * Works out where the desktop panel and the studio window go: a fixed pixel size for each
 * DesktopSize, a first placement 40 pixels in from the main screen's bottom-right corner, and
 * clamping of any frame into the available area of the screen it overlaps. Frames are stored as
 * "{{x, y}, {w, h}}" text and parsed back, and saved frames 100 pixels wide or narrower are
 * ignored. Screens come from QGuiApplication as full and available rectangles with the primary's
 * index, and a 1440 by 900 area stands in when there are none.
 */
#include "app/desktop_layout.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "platform/settings.h"

namespace posella {
namespace {

// Stands in for the main screen when the application has none (a headless run, a detached
// display).
const QRect fallbackScreen(0, 0, 1440, 900);

// The inset of the first placement from the right and bottom edges.
constexpr int cornerInset = 40;

// Saved frames this narrow are leftovers of a failed layout, not a place the user chose.
constexpr int narrowestSavedWidth = 100;

// The first screen whose full frame overlaps the rectangle; otherwise the main screen when its
// index is valid, otherwise the first. Null only when there are no screens.
const ScreenArea* chooseScreen(const QRect& rect, const std::vector<ScreenArea>& screens,
                               int mainScreen) {
    if (screens.empty()) return nullptr;
    for (const ScreenArea& screen : screens)
        if (screen.frame.intersects(rect)) return &screen;
    if (mainScreen >= 0 && size_t(mainScreen) < screens.size()) return &screens[mainScreen];
    return &screens.front();
}

QRect mainAvailable(const std::vector<ScreenArea>& screens, int mainScreen) {
    if (screens.empty()) return fallbackScreen;
    if (mainScreen >= 0 && size_t(mainScreen) < screens.size())
        return screens[mainScreen].available;
    return screens.front().available;
}

}  // namespace

QSize panelSize(DesktopSize size) {
    switch (size) {
        case DesktopSize::small:
            return {320, 370};
        case DesktopSize::medium:
            return {450, 520};
        case DesktopSize::large:
            return {620, 720};
    }
    return {450, 520};
}

std::string_view sizeLabel(DesktopSize size) {
    switch (size) {
        case DesktopSize::small:
            return "Small";
        case DesktopSize::medium:
            return "Medium";
        case DesktopSize::large:
            return "Large";
    }
    return "Medium";
}

std::string_view levelLabel(DesktopLevel level) {
    switch (level) {
        case DesktopLevel::desktop:
            return "On the desktop (behind windows)";
        case DesktopLevel::normal:
            return "In the window stack";
        case DesktopLevel::floating:
            return "Always in front";
    }
    return "On the desktop (behind windows)";
}

DesktopLevel storedDesktopLevel(const Settings& settings) {
    // A stored 2 means floating and 1 normal; anything else, including no value, gives the desktop
    // level.
    const auto raw = settings.number("desktopLevel");
    if (raw && *raw == 2) return DesktopLevel::floating;
    if (raw && *raw == 1) return DesktopLevel::normal;
    return DesktopLevel::desktop;
}

DesktopSize storedDesktopSize(const Settings& settings) {
    const auto raw = settings.number("desktopSize");
    // Only whole numbers are mapped, so a stored 1.5 or an unknown tag gives medium.
    if (raw && std::floor(*raw) == *raw)
        if (auto size = desktopSizeFromRaw(int64_t(*raw))) return *size;
    return DesktopSize::medium;
}

std::string rectText(const QRect& rect) {
    return "{{" + std::to_string(rect.x()) + ", " + std::to_string(rect.y()) + "}, {" +
           std::to_string(rect.width()) + ", " + std::to_string(rect.height()) + "}}";
}

std::optional<QRect> rectFromText(std::string_view text) {
    // Allows spaces anywhere and a negative x or y, but not a negative width or height; "{{-20,
    // 40}, {450, 520}}" gives QRect(-20, 40, 450, 520).
    static const QRegularExpression form(
        R"(^\s*\{\s*\{\s*(-?\d+)\s*,\s*(-?\d+)\s*\}\s*,\s*\{\s*(\d+)\s*,\s*(\d+)\s*\}\s*\}\s*$)");
    const auto match = form.match(QString::fromUtf8(text.data(), qsizetype(text.size())));
    if (!match.hasMatch()) return std::nullopt;
    bool ok[4] = {};
    const int x = match.captured(1).toInt(&ok[0]);
    const int y = match.captured(2).toInt(&ok[1]);
    const int w = match.captured(3).toInt(&ok[2]);
    const int h = match.captured(4).toInt(&ok[3]);
    // Digits too large for an int fail toInt, and the text is rejected.
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3]) return std::nullopt;
    return QRect(x, y, w, h);
}

QRect keepOnScreen(const QRect& rect, const std::vector<ScreenArea>& screens, int mainScreen) {
    const ScreenArea* screen = chooseScreen(rect, screens, mainScreen);
    const QRect area = screen ? screen->available : fallbackScreen;
    // A rectangle as wide or as tall as the area is returned unchanged, since no clamp range would
    // fit it.
    if (rect.width() >= area.width() || rect.height() >= area.height()) return rect;
    QRect kept = rect;
    // With an area at (0, 0, 1440, 900) and a 450 by 520 frame at (1200, 600), x is clamped to 990
    // and y to 380.
    kept.moveLeft(std::clamp(rect.x(), area.left(), area.x() + area.width() - rect.width()));
    kept.moveTop(std::clamp(rect.y(), area.top(), area.y() + area.height() - rect.height()));
    return kept;
}

QRect initialPanelFrame(const std::optional<std::string>& savedFrame, DesktopSize size,
                        const std::vector<ScreenArea>& screens, int mainScreen) {
    const QSize wanted = panelSize(size);
    QRect frame;
    const auto saved = savedFrame ? rectFromText(*savedFrame) : std::nullopt;
    if (saved && saved->width() > narrowestSavedWidth) {
        // A saved position keeps its top-left, but its size always comes from the current size
        // choice.
        frame = QRect(saved->topLeft(), wanted);
    } else {
        const QRect area = mainAvailable(screens, mainScreen);
        // For a medium panel on a 1440 by 900 area at the origin this gives x 950 and y 340.
        frame = QRect(area.x() + area.width() - wanted.width() - cornerInset,
                      area.y() + area.height() - wanted.height() - cornerInset, wanted.width(),
                      wanted.height());
    }
    return keepOnScreen(frame, screens, mainScreen);
}

QRect resizedPanelFrame(const QRect& current, DesktopSize size,
                        const std::vector<ScreenArea>& screens, int mainScreen) {
    return keepOnScreen(QRect(current.topLeft(), panelSize(size)), screens, mainScreen);
}

QRect studioFrame(const std::optional<std::string>& savedFrame, QSize defaultSize,
                  const std::vector<ScreenArea>& screens, int mainScreen) {
    const auto saved = savedFrame ? rectFromText(*savedFrame) : std::nullopt;
    // Unlike the panel, a saved studio frame must be wide and tall enough, and is kept with its
    // own size.
    if (saved && saved->width() > narrowestSavedWidth && saved->height() > narrowestSavedWidth)
        return keepOnScreen(*saved, screens, mainScreen);
    const QRect area = mainAvailable(screens, mainScreen);
    // A screen smaller than the default size gets a window that fits it.
    const QSize size = defaultSize.boundedTo(area.size());
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(area.center());
    return frame;
}

std::vector<ScreenArea> currentScreens(int* mainScreen) {
    std::vector<ScreenArea> screens;
    int main = 0;
    const auto all = QGuiApplication::screens();
    for (int i = 0; i < all.size(); ++i) {
        screens.push_back({all[i]->geometry(), all[i]->availableGeometry()});
        // Index 0 is the main screen when no screen matches the primary one.
        if (all[i] == QGuiApplication::primaryScreen()) main = i;
    }
    if (mainScreen) *mainScreen = main;
    return screens;
}

}  // namespace posella
