/*
 * Owns a headless context and the renderer built on it, and wraps every GL-touching call in a
 * CurrentContext scope so the context is current only during that call. make() yields both or
 * nothing. render() checks the enlarged size against the queried limit, draws at that size and
 * shrinks the picture on the CPU.
 */
#include "render/headless_renderer.h"

#include <epoxy/gl.h>
#include <algorithm>

#include "platform/trace.h"
#include "render/image_tools.h"

namespace posella {

std::optional<HeadlessRenderer> HeadlessRenderer::make(std::string* failure) {
    ContextFailure why;
    std::unique_ptr<HeadlessContext> context = HeadlessContext::create(&why);
    if (!context) {
        trace("[render] no headless GL 3.3 core context: " + why.reason);
        if (failure) *failure = why.reason;
        return std::nullopt;
    }
    HeadlessRenderer made;
    {
        CurrentContext current(*context);
        if (!current) {
            if (failure) *failure = "the headless context cannot be made current";
            return std::nullopt;
        }
        GLint maxTexture = 0, maxRenderbuffer = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
        // Taking the smaller of the two limits means a size that passes fits either kind of render
        // target.
        made.maxSize_ = std::min(maxTexture, maxRenderbuffer);
        made.renderer_ = std::make_unique<Renderer>(*context);
    }
    // The context moves in only after the scope has released it; moving the pointer keeps the
    // context object at the same address.
    made.context_ = std::move(context);
    return made;
}

HeadlessRenderer::~HeadlessRenderer() {
    // The renderer releases its GL objects with the context current, before the context goes.
    renderer_.reset();
    context_.reset();
}

QImage HeadlessRenderer::render(const Scene& scene, const Node& pointOfView, int width, int height,
                                int samples, int supersample, double timeSeconds) {
    RenderOptions options;
    options.samples = samples;
    options.timeSeconds = timeSeconds;
    return render(scene, pointOfView, width, height, options, supersample);
}

QImage HeadlessRenderer::render(const Scene& scene, const Node& pointOfView, int width, int height,
                                const RenderOptions& options, int supersample) {
    // Zero or negative factors mean no supersampling.
    supersample = std::max(supersample, 1);
    if (width <= 0 || height <= 0 || !renderer_) return QImage();
    // Products are taken in 64 bits so a huge factor cannot overflow int. For example, 1000 × 4 =
    // 4000 against a limit of 2048 returns null.
    if (int64_t(width) * supersample > maxSize_ || int64_t(height) * supersample > maxSize_)
        return QImage();
    CurrentContext current(*context_);
    if (!current) return QImage();
    QImage image =
        renderer_->snapshot(scene, pointOfView, width * supersample, height * supersample, options);
    // The context stays current through the CPU downsample and is released when `current` leaves
    // scope.
    return supersample > 1 ? boxDownsample(image, supersample) : image;
}

void HeadlessRenderer::trimCaches() {
    if (!renderer_) return;
    CurrentContext current(*context_);
    // When the context cannot be made current, the caches are left as they are.
    if (current) renderer_->trimCaches();
}

}  // namespace posella
