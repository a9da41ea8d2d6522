#pragma once

#include <QImage>

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "recipe/catalogues.h"

namespace posella::PlacardBuilder {

// Card face images: 768 × 480 face units painted at scale 2 into a 1536 × 960 RGB image — paper
// with fibres and a vignette, and, when there are lines, the printed frame, the lines where the
// type-setter boxes them and an ornament under the text when it has room.
//
// Thread safety: callable from any thread once a QGuiApplication exists (cards/gui_session.h).
// Images are cached behind a lock, keyed by size, occasion and lines, and kept for the life of
// the process, so every card printed the same shares one image.

inline constexpr int faceImageWidth = 1536;
inline constexpr int faceImageHeight = 960;

QImage faceImage(const std::vector<std::string>& lines, Occasion occasion, double pointSize);

// The face painted afresh, bypassing the cache.
QImage paintFace(const std::vector<std::string>& lines, Occasion occasion, double pointSize);

// The cache key: the point size, the occasion number and the lines joined with line feeds, with
// "|" between them.
std::string faceCacheKey(const std::vector<std::string>& lines, Occasion occasion,
                         double pointSize);

// Whether the ornament is drawn: 0.3 p < (0.1 p + 240 − 0.6 p × lines) − y0, y0 the rule's
// height.
bool hasOrnamentRoom(int lineCount, double pointSize);

// The stock's paper grain: a tileable 128 × 128 texture of the colour with fine speckle of the
// given amount, cached per input for the life of the process.
QImage paperGrainTexture(glm::vec3 srgb, float amount);

}  // namespace posella::PlacardBuilder
