/*
 * Procedurally paints tileable surface, petal and leaf textures and keeps each one in memory under
 * its exact inputs. A wrapped value-noise lattice (TileNoise) drives the variation and roughness
 * maps, while QPainter gradients and strokes draw the petal and leaf images. Every public builder
 * goes through the one cached() helper, with its own map and mutex. cached() looks up the key,
 * sweeps entries nobody uses any more, and builds on a miss. Callers get QImage copies that share
 * pixel data with the stored entry, and the sweep relies on that sharing to tell which images are
 * still in use.
 */
#include "surface_textures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "geometry/split_mix64.h"

namespace posella {
namespace {

// Value noise on a wrapped lattice, so textures tile.
class TileNoise {
  public:
    // One random value per lattice node, period × period of them in row-major order, so the same
    // seed and period always give the same lattice.
    TileNoise(uint32_t seed, int period) : period_(period), values_(size_t(period * period)) {
        SplitMix64 random(seed);
        for (auto& v : values_) v = random.unit();
    }
    // A bilinear blend of the four surrounding nodes with smoothstep weights. At integer
    // coordinates the weights vanish and the node itself comes back, e.g. at(3, 5) returns node
    // (3, 5).
    float at(float x, float y) const {
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - float(x0), fy = y - float(y0);
        const float ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
        auto v = [&](int i, int j) {
            // The double modulo also folds negative indices into range: with period 8, i = −1
            // becomes 7, so sampling wraps without a seam.
            i = ((i % period_) + period_) % period_;
            j = ((j % period_) + period_) % period_;
            return values_[size_t(j * period_ + i)];
        };
        const float a = v(x0, y0), b = v(x0 + 1, y0), c = v(x0, y0 + 1), d = v(x0 + 1, y0 + 1);
        return a + (b - a) * ux + (c - a) * uy + (a - b - c + d) * ux * uy;
    }

  private:
    int period_;
    std::vector<float> values_;
};

// Clamps before scaling, so out-of-range products saturate: 1.2 gives 255 and 0.5 gives 128.
uint8_t byte(float v) {
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
}

QColor qcolor(glm::vec3 c, float scale = 1, float alpha = 1) {
    return QColor::fromRgbF(std::clamp(c.r * scale, 0.0f, 1.0f),
                            std::clamp(c.g * scale, 0.0f, 1.0f),
                            std::clamp(c.b * scale, 0.0f, 1.0f), alpha);
}

// Colours are continuous, so a cache keyed by them grows with every arrangement ever built
// unless what no scene uses any more is let go: past this many entries, the images only the
// cache still holds are dropped (made again, byte for byte, should a colour come back).
constexpr size_t sweepAbove = 32;

template <typename Key>
QImage cached(const Key& key, std::map<Key, QImage>& cache, std::mutex& mutex,
              const std::function<QImage()>& make) {
    // The lock also covers make(). On a miss the image is built while other callers of the same
    // builder wait, so no key is built twice.
    std::lock_guard lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    // The sweep only runs on a miss, once the map holds more than 32 entries. isDetached() is true
    // when no other QImage shares an entry's pixels, that is, when no caller still holds it.
    if (cache.size() > sweepAbove)
        std::erase_if(cache, [](const auto& entry) { return entry.second.isDetached(); });
    // The caller gets a shallow copy, and while that copy lives the entry counts as in use.
    return cache.emplace(key, make()).first->second;
}

using ColorKey = std::tuple<float, float, float>;

}  // namespace

QImage variationTexture(glm::vec3 color, const SurfaceVariation& v) {
    static std::mutex mutex;
    static std::map<std::tuple<float, float, float, float, float, uint32_t>, QImage> cache;
    return cached<std::tuple<float, float, float, float, float, uint32_t>>(
        {color.r, color.g, color.b, v.colorAmplitude, v.grain, v.seed}, cache, mutex, [&] {
            const int size = 256;
            QImage image(size, size, QImage::Format_RGB888);
            // Each lattice spans the image exactly. Broad noise sampled at x/32 crosses 256/32 = 8
            // cells of its period-8 lattice, and fine noise at x/4 crosses 64 cells of its
            // period-64 lattice, so the texture tiles.
            const TileNoise broad(v.seed, 8), fine(v.seed ^ 0x9E37u, 64);
            for (int y = 0; y < size; ++y) {
                uint8_t* row = image.scanLine(y);
                for (int x = 0; x < size; ++x) {
                    const float b = broad.at(x / 32.0f, y / 32.0f) - 0.5f;
                    const float g = fine.at(x / 4.0f, y / 4.0f) - 0.5f;
                    // Both noises are centred on zero. The broad term moves brightness by up to
                    // about ±colorAmplitude, and the grain term by up to half of colorAmplitude ×
                    // grain. For example, colorAmplitude 0.1 with b = 0.5 and g = 0 gives a scale
                    // of 1.1.
                    const float scale =
                        1 + v.colorAmplitude * 2 * b + v.colorAmplitude * v.grain * g;
                    row[3 * x + 0] = byte(color.r * scale);
                    row[3 * x + 1] = byte(color.g * scale);
                    row[3 * x + 2] = byte(color.b * scale);
                }
            }
            return image;
        });
}

QImage roughnessTexture(const SurfaceVariation& v) {
    static std::mutex mutex;
    static std::map<std::tuple<float, float, uint32_t>, QImage> cache;
    return cached<std::tuple<float, float, uint32_t>>(
        {v.roughness, v.grain, v.seed}, cache, mutex, [&] {
            const int size = 256;
            QImage image(size, size, QImage::Format_Grayscale8);
            // A period of 32 sampled at x/8 spans 256/8 = 32 cells, so this map tiles as well.
            const TileNoise fine(v.seed ^ 0x51u, 32);
            for (int y = 0; y < size; ++y) {
                uint8_t* row = image.scanLine(y);
                for (int x = 0; x < size; ++x)
                    row[x] = byte(v.roughness *
                                  (1 + v.grain * 0.5f * (fine.at(x / 8.0f, y / 8.0f) - 0.5f)));
            }
            return image;
        });
}

QImage petalTexture(glm::vec3 color) {
    static std::mutex mutex;
    static std::map<ColorKey, QImage> cache;
    return cached<ColorKey>({color.r, color.g, color.b}, cache, mutex, [&] {
        // u runs across the petal, v from the base (0) to the tip (1).
        QImage image(256, 192, QImage::Format_RGB888);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The colour runs from 93% at the base, to full strength 35% of the way up, to 105% at the
        // tip, with each channel clamped.
        QLinearGradient along(0, 0, 0, 192);
        along.setColorAt(0.0, qcolor(color, 0.93f));
        along.setColorAt(0.35, qcolor(color, 1.0f));
        along.setColorAt(1.0, qcolor(color, 1.05f));
        p.fillRect(image.rect(), along);
        // Veins fan out from the base and fade towards the tip.
        for (int i = 0; i < 13; ++i) {
            // spread runs from −1 to 1 over the 13 veins. Each vein starts within 10 px of the
            // centre column and ends up to 118 px out on the bottom row, with pen widths
            // alternating 1.4 and 0.9.
            const double spread = (i - 6) / 6.0;
            QPainterPath vein;
            vein.moveTo(128 + spread * 10, 0);
            vein.cubicTo(128 + spread * 50, 60, 128 + spread * 95, 120, 128 + spread * 118, 190);
            QLinearGradient fade(0, 0, 0, 192);
            // The pen's own gradient fades alpha from 0.55 to 0 towards the tip.
            fade.setColorAt(0, qcolor(color, 0.86f, 0.55f));
            fade.setColorAt(1, qcolor(color, 0.95f, 0.0f));
            p.setPen(QPen(QBrush(fade), i % 2 ? 0.9 : 1.4));
            p.drawPath(vein);
        }
        return image;
    });
}

QImage petalCompanionTexture(glm::vec3 color) {
    static std::mutex mutex;
    static std::map<ColorKey, QImage> cache;
    return cached<ColorKey>({color.r, color.g, color.b}, cache, mutex, [&] {
        QImage image(256, 192, QImage::Format_RGB888);
        const float brightness = std::max({color.r, color.g, color.b});
        for (int y = 0; y < 192; ++y) {
            uint8_t* row = image.scanLine(y);
            const float v = y / 191.0f;
            for (int x = 0; x < 256; ++x) {
                const float u = std::abs(x / 127.5f - 1);
                // Velvety at the base, a touch glossier at the rim; thinner towards the edges.
                row[3 * x + 0] = byte(0.62f - 0.12f * v + 0.05f * brightness);
                row[3 * x + 1] = byte(1 - 0.6f * std::max(u * u, v * v * v));
                row[3 * x + 2] = 255;
            }
        }
        return image;
    });
}

QImage leafTexture(glm::vec3 color, bool secondSet) {
    static std::mutex mutex;
    static std::map<std::tuple<float, float, float, bool>, QImage> cache;
    return cached<std::tuple<float, float, float, bool>>(
        {color.r, color.g, color.b, secondSet}, cache, mutex, [&] {
            // u along the blade (0 base, 1 tip), v across it.
            QImage image(256, 128, QImage::Format_RGB888);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // The image outside the blade is 90% of the colour. The blade is a lens from (0,64) to
            // (256,64), drawn brighter along its middle.
            p.fillRect(image.rect(), qcolor(color, 0.9f));
            QPainterPath blade;
            blade.moveTo(0, 64);
            blade.cubicTo(70, 4, 190, 10, 256, 64);
            blade.cubicTo(190, 118, 70, 124, 0, 64);
            QLinearGradient across(0, 0, 0, 128);
            across.setColorAt(0, qcolor(color, 0.92f));
            across.setColorAt(0.5, qcolor(color, 1.06f));
            across.setColorAt(1, qcolor(color, 0.92f));
            p.fillPath(blade, across);
            // The second set gets paler veins (118% rather than 128%), thinner pens, and 11
            // divisions instead of 8.
            const float veinScale = secondSet ? 1.18f : 1.28f;
            p.setPen(QPen(qcolor(color, veinScale, 0.85f), secondSet ? 1.6 : 2.4));
            p.drawLine(0, 64, 256, 64);
            p.setPen(QPen(qcolor(color, veinScale, 0.6f), secondSet ? 0.8 : 1.2));
            const int veins = secondSet ? 11 : 8;
            // Side veins leave the midrib in symmetric pairs at evenly spaced x. Each reaches 26
            // px forward and up to 40 px sideways, and they are longest mid-blade, where sin(π i /
            // veins) peaks.
            for (int i = 1; i < veins; ++i) {
                const double x = 256.0 * i / veins;
                p.drawLine(QPointF(x, 64),
                           QPointF(x + 26, 64 - 40 * std::sin(3.14159 * i / veins)));
                p.drawLine(QPointF(x, 64),
                           QPointF(x + 26, 64 + 40 * std::sin(3.14159 * i / veins)));
            }
            return image;
        });
}

}  // namespace posella
