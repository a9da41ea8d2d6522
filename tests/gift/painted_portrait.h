#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <fstream>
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

inline std::string argumentAfter(const std::vector<std::string>& arguments,
                                 const std::string& flag) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == flag) return arguments[i + 1];
    return {};
}

// Stands in for the offline renderer where no GL renderer is linked: writes paintedPNG() at the
// "--render" path and returns 0. Every argument list it is given is kept in calls.
struct PaintedPortrait {
    std::shared_ptr<std::vector<std::vector<std::string>>> calls =
        std::make_shared<std::vector<std::vector<std::string>>>();

    OfflineEntry entry() const {
        return [calls = calls](const std::vector<std::string>& arguments) {
            calls->push_back(arguments);
            const QByteArray png = paintedPNG();
            std::ofstream file(argumentAfter(arguments, "--render"), std::ios::binary);
            file.write(png.data(), png.size());
            return file ? 0 : 4;
        };
    }
};

}  // namespace posella::testing
