#pragma once

#include <QImage>
#include <memory>
#include <optional>
#include <string>

#include "render/gl_context.h"
#include "render/renderer.h"

namespace posella {

// The offline renderer: its own headless GL 3.3 core context (EGL, surfaceless, no display
// server) and a renderer on it. Made on any thread and usable from any thread, one at a time:
// each call makes the context current on the calling thread and releases it before returning,
// so a gift portrait can render on a background thread while a window renders elsewhere.
class HeadlessRenderer {
  public:
    // Absent when no GL 3.3 core context can be made (the caller then reports "no Metal
    // device"); `failure` then says why.
    static std::optional<HeadlessRenderer> make(std::string* failure = nullptr);

    HeadlessRenderer(HeadlessRenderer&&) noexcept = default;
    HeadlessRenderer& operator=(HeadlessRenderer&&) noexcept = default;
    ~HeadlessRenderer();

    // Renders `scene` from `pointOfView` at width × height pixels: 8-bit sRGB RGBA with
    // straight alpha (QImage::Format_RGBA8888), top row first. With `supersample` k > 1 the scene
    // is drawn at k·width × k·height and box-filtered down. Null when the size is empty or
    // beyond what the context can draw.
    QImage render(const Scene& scene, const Node& pointOfView, int width, int height,
                  int samples = 4, int supersample = 1, double timeSeconds = 0);

    // The same with every option, for callers that need premultiplied output or timings.
    QImage render(const Scene& scene, const Node& pointOfView, int width, int height,
                  const RenderOptions& options, int supersample = 1);

    // Drops the GPU copies of meshes and textures the last render did not use: a renderer that
    // lives on while the scene it draws is rebuilt calls it after each picture, or the copies of
    // every build it ever drew stay.
    void trimCaches();

    const RenderStats& lastStats() const { return renderer_->lastStats(); }
    int maxSamples() const { return renderer_->maxSamples(); }
    std::string description() const { return renderer_->description(); }
    // Why the last render came back null although its size was within maxSize() (see
    // Renderer::lastFailure); absent otherwise.
    std::optional<std::string> lastFailure() const { return renderer_->lastFailure(); }
    // The largest width or height a render can have.
    int maxSize() const { return maxSize_; }

  private:
    HeadlessRenderer() = default;
    std::unique_ptr<HeadlessContext> context_;
    std::unique_ptr<Renderer> renderer_;
    int maxSize_ = 0;
};

// Shorthand for the offline runner.
inline std::optional<HeadlessRenderer> makeHeadless(std::string* failure = nullptr) {
    return HeadlessRenderer::make(failure);
}

}  // namespace posella
