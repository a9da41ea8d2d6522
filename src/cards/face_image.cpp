#include "cards/face_image.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "cards/card_type.h"
#include "geometry/split_mix64.h"

namespace posella::PlacardBuilder {

namespace {

double linearFromSrgb(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double srgbFromLinear(double c) {
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// The colour with each channel taken to linear light, halved and brought back: the card inks and
// paper are printed at half intensity so that the studio's bright key light does not burn them.
QColor halfLinear(int r, int g, int b, double alpha = 1) {
    auto half = [](int byte) { return srgbFromLinear(0.5 * linearFromSrgb(byte / 255.0)); };
    return QColor::fromRgbF(float(half(r)), float(half(g)), float(half(b)), float(alpha));
}

// Face units are y up with the origin at the bottom left; the painter's are y down.
constexpr double flipY(double y) {
    return CardType::faceHeight - y;
}

constexpr double ruleHeight = CardType::panelY + 0.155 * CardType::panelHeight;

void paint(QImage& image, const std::vector<std::string>& lines, Occasion occasion, double p) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.scale(2, 2);

    const QRectF whole(0, 0, CardType::faceWidth, CardType::faceHeight);
    painter.fillRect(whole, halfLinear(242, 232, 213));

    // Fibres: seeded by the occasion alone, so every card of one occasion has the same paper.
    SplitMix64 random(uint64_t(rawValue(occasion)) + 0x0CCA5104u);
    const QColor light = halfLinear(255, 255, 255);
    const QColor dark = halfLinear(138, 122, 94);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 5200; ++i) {
        const double x = 768.0 * random.unit();
        const double y = 480.0 * random.unit();
        const double r = 2.0 * random.unit() - 1.0;
        const double width = 1.2 + 4.3 * random.unit();
        QColor colour = r > 0 ? light : dark;
        colour.setAlphaF(float(std::fabs(r) * 0.05));
        painter.fillRect(QRectF(x, flipY(y) - 1.1, width, 1.1), colour);
    }

    // Vignette: the gradient is round, so turning y over changes nothing.
    QRadialGradient vignette(QPointF(384, 240), 552.96);
    vignette.setColorAt(0, halfLinear(185, 164, 131, 0));
    vignette.setColorAt(1, halfLinear(185, 164, 131, 0.28));
    painter.fillRect(whole, vignette);

    if (lines.empty()) return;

    const QColor frame = halfLinear(180, 156, 116, 0.85);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(frame, 2.4));
    painter.drawRect(QRectF(CardType::panelX, flipY(CardType::panelY + CardType::panelHeight),
                            CardType::panelWidth, CardType::panelHeight));

    painter.setPen(QColor(36, 31, 25));
    CardType::drawLines(painter, CardType::lineBoxes(lines, p), p);

    if (hasOrnamentRoom(int(lines.size()), p)) {
        QColor rule = halfLinear(180, 156, 116, 0.9);
        painter.setPen(QPen(rule, 2));
        const double reach = 0.17 * CardType::panelWidth;
        const double y = flipY(ruleHeight);
        painter.drawLine(QPointF(384 - reach, y), QPointF(372, y));
        painter.drawLine(QPointF(396, y), QPointF(384 + reach, y));
        // An 8 × 8 square turned 45°: its corners lie 4√2 from the centre on the axes.
        const double d = 4 * std::sqrt(2.0);
        QPolygonF diamond;
        diamond << QPointF(384, y - d) << QPointF(384 + d, y) << QPointF(384, y + d)
                << QPointF(384 - d, y);
        painter.setPen(Qt::NoPen);
        painter.setBrush(halfLinear(176, 138, 106));
        painter.drawPolygon(diamond);
    }
}

struct FaceCache {
    std::mutex lock;
    std::unordered_map<std::string, QImage> images;
};

// Never destroyed: images handed out stay valid however late the process ends.
FaceCache& faceCache() {
    static FaceCache* cache = new FaceCache;
    return *cache;
}

struct GrainCache {
    std::mutex lock;
    std::map<std::tuple<float, float, float, float>, QImage> images;
};

GrainCache& grainCache() {
    static GrainCache* cache = new GrainCache;
    return *cache;
}

}  // namespace

bool hasOrnamentRoom(int lineCount, double p) {
    return 0.3 * p < (0.1 * p + 240 - 0.6 * p * lineCount) - ruleHeight;
}

std::string faceCacheKey(const std::vector<std::string>& lines, Occasion occasion, double p) {
    char size[32];
    std::snprintf(size, sizeof size, "%.17g", p);
    std::string key = size;
    key += '|';
    key += std::to_string(rawValue(occasion));
    key += '|';
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) key += '\n';
        key += lines[i];
    }
    return key;
}

QImage paintFace(const std::vector<std::string>& lines, Occasion occasion, double p) {
    QImage image(faceImageWidth, faceImageHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    paint(image, lines, occasion, p);
    return image;
}

QImage faceImage(const std::vector<std::string>& lines, Occasion occasion, double p) {
    const std::string key = faceCacheKey(lines, occasion, p);
    FaceCache& cache = faceCache();
    {
        std::lock_guard guard(cache.lock);
        if (auto found = cache.images.find(key); found != cache.images.end()) return found->second;
    }
    // Painted outside the lock so that one slow face never holds up another thread's hit; a race
    // paints twice and keeps the first.
    QImage painted = paintFace(lines, occasion, p);
    std::lock_guard guard(cache.lock);
    return cache.images.try_emplace(key, std::move(painted)).first->second;
}

QImage paperGrainTexture(glm::vec3 srgb, float amount) {
    const auto key = std::make_tuple(srgb.x, srgb.y, srgb.z, amount);
    GrainCache& cache = grainCache();
    std::lock_guard guard(cache.lock);
    if (auto found = cache.images.find(key); found != cache.images.end()) return found->second;

    constexpr int size = 128;
    // Value noise on a 16-cell lattice that wraps, plus per-pixel speckle: tiles seamlessly.
    constexpr int cells = 16;
    SplitMix64 random(0x9A9E4u);
    float lattice[cells][cells];
    for (auto& row : lattice)
        for (float& v : row) v = random.signedUnit();
    QImage image(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float fx = float(x) * cells / size, fy = float(y) * cells / size;
            const int x0 = int(fx), y0 = int(fy);
            const float tx = fx - float(x0), ty = fy - float(y0);
            const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
            const int x1 = (x0 + 1) % cells, y1 = (y0 + 1) % cells;
            const float top = lattice[y0][x0] + (lattice[y0][x1] - lattice[y0][x0]) * sx;
            const float bottom = lattice[y1][x0] + (lattice[y1][x1] - lattice[y1][x0]) * sx;
            const float smooth = top + (bottom - top) * sy;
            const float speckle = random.signedUnit();
            const float factor = 1 + amount * (0.6f * smooth + 0.4f * speckle);
            auto channel = [factor](float c) {
                return int(std::lround(std::clamp(c * factor, 0.0f, 1.0f) * 255));
            };
            image.setPixel(x, y, qRgb(channel(srgb.x), channel(srgb.y), channel(srgb.z)));
        }
    }
    cache.images.emplace(key, image);
    return image;
}

}  // namespace posella::PlacardBuilder
