#pragma once

#include <QImage>
#include <QString>

namespace posella {

// Shrinks an 8-bit sRGB image by an integer factor, each output pixel the mean of a k × k block
// taken in linear light with premultiplied alpha (so edges against transparency neither darken
// nor brighten). The result has the input's alpha convention (straight RGBA8888 unless the input
// is premultiplied). k ≤ 1 returns the image unchanged; sizes not divisible by k drop the
// remainder rows and columns.
QImage boxDownsample(const QImage& image, int k);

// Writes a PNG through a temporary file renamed into place, so a crash never leaves half a
// picture. False when encoding or writing fails.
bool writePng(const QImage& image, const QString& path);

}  // namespace posella
