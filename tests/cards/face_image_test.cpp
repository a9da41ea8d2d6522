/*
 * Checks the card face image the placard builder prints: its size and format, the cache that hands
 * back one shared image for equal words, occasion and point size (also across threads), the blank
 * paper with its fibres and darker rim, when the diamond ornament fits, and where the ink lands.
 * The helpers find ink by a gray threshold and average gray over rectangles, so every check reads
 * pixels of the returned QImage rather than the painter's own geometry. faceImage results are
 * compared by cacheKey to prove sharing, paintFace results by their pixels.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include <cmath>
#include <thread>
#include <vector>

#include "cards/card_messages.h"
#include "cards/card_type.h"
#include "cards/face_image.h"

namespace posella {
namespace {

using PlacardBuilder::faceImage;
using PlacardBuilder::hasOrnamentRoom;
using PlacardBuilder::paintFace;

// Ink is far darker than the paper, the frame and the fibres.
bool isInk(QRgb pixel) {
    // The threshold of 90 sits far below the paper, which the blank-face test expects near gray
    // 170 at the centre, so neither the rim nor the frame nor the fibres count as ink.
    return qGray(pixel) < 90;
}

// The box of ink pixels, in image pixels (scale 2, y down).
QRect inkBox(const QImage& image) {
    // The box starts inverted, left at the width and right at -1, so the first ink pixel sets all
    // four edges; right still at -1 afterwards means no ink was found.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Each row is read directly as 32-bit QRgb words, one per pixel, rather than through a
        // pixel() call per sample.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (isInk(line[x])) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    // A null QRect stands for no ink; QRect(QPoint, QPoint) includes both corners, so a single ink
    // pixel gives a 1 by 1 box.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The loops run over top..bottom and left..right inclusive, which is exactly width() by height()
// pixels, the count the sum is divided by.
double meanGray(const QImage& image, QRect area) {
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) sum += qGray(image.pixel(x, y));
    return sum / double(area.width() * area.height());
}

TEST(FaceImage, SizeAndFormat) {
    const QImage image = faceImage({"Hello"}, Occasion::birthday, 60);
    // 1536 by 960 is the face at scale 2; its middle, column 768 and row 480, is where the
    // centring tests expect the ink.
    EXPECT_EQ(image.size(), QSize(1536, 960));
    EXPECT_FALSE(image.hasAlphaChannel());
}

TEST(FaceImage, CacheKeyAndReuse) {
    // The key joins the point size, the occasion's number and the lines joined by newlines with
    // bars: birthday gives 1, getWell 11, and an empty list leaves nothing after the last bar;
    // 40.5 shows a fractional size kept as written.
    EXPECT_EQ(PlacardBuilder::faceCacheKey({"Happy", "Birthday"}, Occasion::birthday, 60),
              "60|1|Happy\nBirthday");
    EXPECT_EQ(PlacardBuilder::faceCacheKey({}, Occasion::getWell, 40.5), "40.5|11|");
    const QImage a = faceImage({"Same words"}, Occasion::love, 56);
    const QImage b = faceImage({"Same words"}, Occasion::love, 56);
    // Equal inputs must return the very same cached image; changing the point size or splitting
    // the words over two lines must give another.
    EXPECT_EQ(a.cacheKey(), b.cacheKey());
    EXPECT_NE(a.cacheKey(), faceImage({"Same words"}, Occasion::love, 54).cacheKey());
    EXPECT_NE(a.cacheKey(), faceImage({"Same", "words"}, Occasion::love, 56).cacheKey());
}

// Four threads ask for the same face at once and must all receive one shared image, not one copy
// each.
TEST(FaceImage, ConcurrentCallersShareOneImage) {
    const std::vector<std::string> lines{"Painted", "at once"};
    std::vector<qint64> keys(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < keys.size(); ++i)
        threads.emplace_back(
            [&, i] { keys[i] = faceImage(lines, Occasion::sympathy, 52).cacheKey(); });
    for (auto& t : threads) t.join();
    for (qint64 key : keys) EXPECT_EQ(key, keys[0]);
}

// Paper alone: its half-intensity colour, fibres that follow the occasion, a darker rim.
TEST(FaceImage, BlankFaceIsPlainPaper) {
    const QImage blank = paintFace({}, Occasion::birthday, 60);
    const QImage printed = paintFace({"Hello"}, Occasion::birthday, 60);
    EXPECT_TRUE(inkBox(blank).isNull());
    // The frame's left side at mid height: drawn on the printed face only.
    const QRect frameSide(108, 470, 6, 20), beside(130, 470, 6, 20);
    EXPECT_LT(meanGray(printed, frameSide), meanGray(printed, beside) - 8);
    EXPECT_NEAR(meanGray(blank, frameSide), meanGray(blank, beside), 3);
    // No ornament either: the diamond's place is paper.
    const QRect diamond(762, 736, 12, 12);
    EXPECT_NEAR(meanGray(blank, diamond), meanGray(blank, diamond.translated(60, 0)), 3);

    // Half linear intensity of sRGB (242, 232, 213), give or take fibres and vignette.
    const QColor centre = blank.pixelColor(700, 420);
    EXPECT_NEAR(centre.red(), 180, 8);
    EXPECT_NEAR(centre.green(), 172, 8);
    EXPECT_NEAR(centre.blue(), 156, 8);
    // A 40 by 40 corner against a 40 by 40 box centred on (768, 480): the rim must be more than 6
    // gray levels darker.
    EXPECT_LT(meanGray(blank, QRect(0, 0, 40, 40)), meanGray(blank, QRect(748, 460, 40, 40)) - 6);

    // Fibres: the paper is not flat, and its pattern belongs to the occasion.
    const QImage other = paintFace({}, Occasion::love, 60);
    int differing = 0, varied = 0;
    // Row 300 from x 300 to 1199 is compared with the love face and with each right-hand
    // neighbour; more than 50 differences of 900 in each count shows fibres exist and depend on
    // the occasion.
    for (int x = 300; x < 1200; ++x) {
        differing += blank.pixel(x, 300) != other.pixel(x, 300);
        varied += blank.pixel(x, 300) != blank.pixel(x + 1, 300);
    }
    EXPECT_GT(differing, 50);
    EXPECT_GT(varied, 50);
    // Painting the same blank face again gives identical pixels, so the fibres are fixed per
    // occasion, not drawn at random per call.
    EXPECT_EQ(paintFace({}, Occasion::birthday, 60), blank);
}

TEST(FaceImage, OrnamentOnlyWithRoom) {
    struct Case {
        int lines;
        double size;
        bool room;
    };
    // At size 60 up to three lines leave room and four do not; at size 40 five fit and six do not;
    // no lines at all leaves room.
    const std::vector<Case> cases{{1, 60, true},  {2, 60, true}, {3, 60, true}, {4, 60, false},
                                  {6, 40, false}, {5, 40, true}, {4, 40, true}, {0, 60, true}};
    for (const Case& c : cases)
        EXPECT_EQ(hasOrnamentRoom(c.lines, c.size), c.room) << c.lines << " at " << c.size;
    // With room, the diamond is drawn below the text in its darker brown.
    const QImage oneLine = paintFace({"Thank you"}, Occasion::thankYou, 60);
    const QRect diamond(764, 738, 8, 8);
    // The diamond spot must be more than 15 gray levels darker than the paper 60 pixels right and
    // 40 up.
    EXPECT_LT(meanGray(oneLine, diamond), meanGray(oneLine, diamond.translated(60, -40)) - 15);
}

// Every occasion's printed card: ink inside the printed panel, centred across the face.
TEST(FaceImage, PrintedCardsSitCentredInTheFrame) {
    // The panel constants are in face units; doubling them gives image pixels at scale 2.
    const QRect panel(int(2 * CardType::panelX), int(2 * CardType::panelY),
                      int(2 * CardType::panelWidth), int(2 * CardType::panelHeight));
    for (Occasion occasion : allOccasions) {
        // Occasion none prints no card, so it has no face to check.
        if (occasion == Occasion::none) continue;
        const CardType::Setting setting = cardSetting(occasion, CardMessage::stock());
        const QImage face = faceImage(setting.lines, occasion, setting.pointSize);
        const QRect ink = inkBox(face);
        ASSERT_FALSE(ink.isNull()) << cardName(occasion);
        EXPECT_TRUE(panel.contains(ink)) << cardName(occasion);
        EXPECT_NEAR(ink.center().x(), 768, 12) << cardName(occasion);
    }
}

TEST(FaceImage, TypedMessagesSitCentredInTheFrame) {
    const std::vector<std::string> messages{
        "Hi", "One two three four five six seven eight nine ten eleven twelve thirteen",
        "Supercalifragilisticexpialidociousness"};
    for (const std::string& text : messages) {
        const CardType::Setting setting = CardType::setting(text);
        const QRect ink = inkBox(faceImage(setting.lines, Occasion::love, setting.pointSize));
        ASSERT_FALSE(ink.isNull()) << text;
        // Typed text, from one short word to a wrapped sentence and one overlong word, must stay
        // within 14 pixels of column 768 and 70 pixels of row 480.
        EXPECT_NEAR(ink.center().x(), 768, 14) << text;
        EXPECT_NEAR(ink.center().y(), 480, 70) << text;
    }
}

}  // namespace
}  // namespace posella
