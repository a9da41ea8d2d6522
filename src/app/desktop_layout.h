#pragma once

#include <QRect>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recipe/catalogues.h"

namespace posella {

class Settings;

// Where the desktop panel may go, apart from any window: sizes and labels, the stored settings,
// the first placement and the keep-on-screen rule. Rectangles are in Qt's desktop coordinates
// (origin at the top left, y down), in device-independent pixels standing in for points.
// Thread safety: plain functions; the settings are the caller's.

// The panel's size for a DesktopSize: 320 × 370, 450 × 520, 620 × 720.
QSize panelSize(DesktopSize size);
// "Small", "Medium", "Large".
std::string_view sizeLabel(DesktopSize size);
// "On the desktop (behind windows)", "In the window stack", "Always in front".
std::string_view levelLabel(DesktopLevel level);

// "desktopLevel": 2 floating, 1 normal, anything else or absent desktop.
DesktopLevel storedDesktopLevel(const Settings& settings);
// "desktopSize": 0…2 as stored, anything else or absent medium.
DesktopSize storedDesktopSize(const Settings& settings);

// A screen as the keep-on-screen rule sees it: its whole frame and the part windows may use.
struct ScreenArea {
    QRect frame;
    QRect available;
};

// The rectangle in the form "{{x, y}, {w, h}}"; the reader takes the same form, whitespace
// forgiven, and refuses anything else (or a width or height below 0).
std::string rectText(const QRect& rect);
std::optional<QRect> rectFromText(std::string_view text);

// Moves the rectangle onto a screen: the first screen whose frame it touches, else the main
// screen, else the first. When the rectangle is smaller than that screen's available area in
// both directions it is clamped into it; a larger one is left where it is.
QRect keepOnScreen(const QRect& rect, const std::vector<ScreenArea>& screens, int mainScreen);

// The frame a newly made panel takes: the saved origin when a saved frame wider than 100 is
// given (its own size is ignored), else 40 in from the right and bottom edges of the main
// screen's available area (a 1440 × 900 area at the origin when there is no screen); then kept
// on screen.
QRect initialPanelFrame(const std::optional<std::string>& savedFrame, DesktopSize size,
                        const std::vector<ScreenArea>& screens, int mainScreen);

// The frame after a size change: top and left edges kept, the new size taken, kept on screen.
QRect resizedPanelFrame(const QRect& current, DesktopSize size,
                        const std::vector<ScreenArea>& screens, int mainScreen);

// The studio window's frame: the saved one kept on screen, or the default size centred on the
// main screen when none was saved (or it does not read).
QRect studioFrame(const std::optional<std::string>& savedFrame, QSize defaultSize,
                  const std::vector<ScreenArea>& screens, int mainScreen);

// The screens of the running application, the primary one's index in mainScreen.
std::vector<ScreenArea> currentScreens(int* mainScreen);

}  // namespace posella
