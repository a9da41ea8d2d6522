/*
 * Provides the CPU image helpers: a linear-light box filter for shrinking supersampled renders,
 * and a PNG writer that replaces the target only on success. The filter decodes sRGB bytes through
 * a 256-entry table built once, sums each block with premultiplied alpha, and re-encodes with the
 * sRGB transfer function.
 */
#include "render/image_tools.h"

#include <QSaveFile>
#include <array>
#include <cmath>
#include <vector>

namespace posella {

namespace {

// The lambda builds the table on first use and later calls share it. Each byte maps to its linear
// value through the standard sRGB decoding curve.
const std::array<float, 256>& srgbToLinearTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const float c = float(i) / 255.0f;
            t[size_t(i)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        }
        return t;
    }();
    return table;
}

uint8_t linearToSrgbByte(float c) {
    // Clamping first keeps values inside the byte range when float rounding or division by a small
    // alpha pushes them past 1.
    c = std::clamp(c, 0.0f, 1.0f);
    const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return uint8_t(std::lround(s * 255.0f));
}

}  // namespace

QImage boxDownsample(const QImage& source, int k) {
    if (k <= 1 || source.isNull()) return source;
    const bool premultiplied = source.format() == QImage::Format_RGBA8888_Premultiplied;
    // Any other format is converted to straight RGBA8888, so every pixel is four bytes in R, G, B,
    // A order.
    const QImage image = premultiplied ? source : source.convertToFormat(QImage::Format_RGBA8888);
    // Integer division drops leftover pixels: a 1001-wide image with k = 2 gives 500 columns. An
    // image narrower or shorter than k gives a null result.
    const int width = image.width() / k, height = image.height() / k;
    if (width <= 0 || height <= 0) return QImage();
    QImage out(width, height,
               premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
    const auto& toLinear = srgbToLinearTable();
    const float inverseCount = 1.0f / float(k * k);
    // One row of running sums holds four floats per output pixel; it is cleared for each output
    // row and filled from that row's k source rows.
    std::vector<float> sums(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int dy = 0; dy < k; ++dy) {
            const uchar* row = image.constScanLine(y * k + dy);
            for (int x = 0; x < width; ++x) {
                float* s = &sums[size_t(x) * 4];
                for (int dx = 0; dx < k; ++dx) {
                    const uchar* p = row + size_t(x * k + dx) * 4;
                    const float a = float(p[3]) / 255.0f;
                    // Premultiplied input stores colour × alpha already (in sRGB bytes, the way
                    // the renderer writes it); straight input is premultiplied here.
                    const float weight = premultiplied ? 1.0f : a;
                    s[0] += toLinear[p[0]] * weight;
                    s[1] += toLinear[p[1]] * weight;
                    s[2] += toLinear[p[2]] * weight;
                    s[3] += a;
                }
            }
        }
        uchar* outRow = out.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const float* s = &sums[size_t(x) * 4];
            const float alpha = s[3] * inverseCount;
            uchar* p = outRow + size_t(x) * 4;
            for (int c = 0; c < 3; ++c) {
                float v = s[c] * inverseCount;
                // Straight output divides the premultiplied colour by the block's mean alpha. For
                // example, with k = 2, two opaque white and two fully transparent pixels give red
                // sum 2 and alpha sum 2, so alpha is 0.5, colour is 0.5 / 0.5 = 1 (byte 255) and
                // the alpha byte is 128. Fully transparent blocks come out black.
                if (!premultiplied) v = alpha > 0 ? v / alpha : 0.0f;
                p[c] = linearToSrgbByte(v);
            }
            p[3] = uint8_t(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
        }
    }
    return out;
}

bool writePng(const QImage& image, const QString& path) {
    if (image.isNull()) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!image.save(&file, "PNG")) {
        // Cancelling leaves any existing file at `path` untouched; only commit() replaces it.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace posella
