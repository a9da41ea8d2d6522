/*
 * Checks the image helpers. boxDownsample averages factor × factor blocks in linear light,
 * weighted by coverage so transparent pixels do not darken edges, and drops rows and columns that
 * do not fill a block. writePng reports failure and leaves no file behind when it fails.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "render/image_tools.h"

namespace posella {
namespace {

// RGBA8888 keeps bytes in R, G, B, A order, which the raw scanline reads rely on.
QImage filled(int w, int h, QRgb color) {
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(QColor::fromRgba(color));
    return image;
}

TEST(BoxDownsample, AveragesInLinearLight) {
    QImage image = filled(4, 2, qRgba(0, 0, 0, 255));
    image.setPixel(0, 0, qRgba(255, 255, 255, 255));
    image.setPixel(1, 1, qRgba(255, 255, 255, 255));
    // The 4×2 image makes two 2×2 blocks; the left one holds two white pixels of four.
    const QImage out = boxDownsample(image, 2);
    ASSERT_EQ(out.size(), QSize(2, 1));
    // Half white, half black is linear 0.5, which sRGB encodes as 188, not 128.
    EXPECT_EQ(qRed(out.pixel(0, 0)), 188);
    EXPECT_EQ(qRed(out.pixel(1, 0)), 0);
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 255);
}

TEST(BoxDownsample, EdgesAgainstTransparencyKeepTheirColour) {
    // Two opaque red pixels beside two transparent (black) ones: the result is half-covered
    // red, not darkened red.
    QImage image = filled(2, 2, qRgba(0, 0, 0, 0));
    image.setPixel(0, 0, qRgba(200, 30, 30, 255));
    image.setPixel(0, 1, qRgba(200, 30, 30, 255));
    const QImage out = boxDownsample(image, 2);
    EXPECT_EQ(out.format(), QImage::Format_RGBA8888);
    const uchar* p = out.constScanLine(0);
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 30);
    // Alpha is the block mean, 2 × 255 / 4 = 127.5, giving 128, while the colour averages only
    // covered pixels and stays 200, 30, 30.
    EXPECT_EQ(p[3], 128);
}

TEST(BoxDownsample, FactorOneAndRemainders) {
    const QImage image = filled(5, 3, qRgba(10, 20, 30, 255));
    EXPECT_EQ(boxDownsample(image, 1), image);
    // Width 5 / 2 = 2 and height 3 / 2 = 1 drop the leftover column and row; factor 4 gives height
    // 0, hence a null image.
    EXPECT_EQ(boxDownsample(image, 2).size(), QSize(2, 1));
    EXPECT_TRUE(boxDownsample(image, 4).isNull());
}

TEST(WritePng, RoundTripsAndReportsFailure) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image = filled(3, 2, qRgba(1, 2, 3, 4));
    image.setPixel(2, 1, qRgba(250, 128, 7, 255));
    const QString path = dir.filePath("out.png");
    ASSERT_TRUE(writePng(image, path));
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGBA8888), image);
    EXPECT_FALSE(writePng(image, dir.filePath("missing/out.png")));
    // A null image fails too, and the directory listing confirms neither failure left a file.
    EXPECT_FALSE(writePng(QImage(), dir.filePath("null.png")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.png"});
}

}  // namespace
}  // namespace posella
