#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "gift/gift_composer.h"

namespace posella::testing {

// The colours of the stand-in portrait: a green field with a magenta square, neither of which
// the gift page uses anywhere else, so a screenshot shows where the picture landed.
inline const QColor portraitField(0x2F, 0xA3, 0x5B);
inline const QColor portraitSquare(0xD0, 0x30, 0x7A);

// A small real PNG made with QImage.
inline QByteArray paintedPNG() {
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(portraitField);
    for (int y = 8; y < 16; ++y)
        for (int x = 8; x < 16; ++x) image.setPixelColor(x, y, portraitSquare);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Stands in for the portrait renderer where no GL renderer is linked: hands back paintedPNG().
// Every recipe it is asked for is kept in calls.
struct PaintedPortrait {
    std::shared_ptr<std::vector<PosellaRecipe>> calls =
        std::make_shared<std::vector<PosellaRecipe>>();

    PortraitRenderer entry() const {
        return [calls = calls](const PosellaRecipe& recipe) -> std::optional<QByteArray> {
            calls->push_back(recipe);
            return paintedPNG();
        };
    }
};

}  // namespace posella::testing
