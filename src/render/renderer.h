#pragma once

#include <QImage>
#include <memory>
#include <optional>
#include <string>

#include "render/gl_context.h"
#include "scene/scene.h"

namespace posella {

struct RenderOptions {
    // Multisampling; clamped to what the context offers (GL_MAX_SAMPLES). 0 or 1 = none.
    int samples = 4;
    // Seconds, handed to the material hooks as posellaTime.
    double timeSeconds = 0;
    // Output colour with straight alpha (QImage's RGBA8888) or premultiplied alpha (what a
    // translucent window composites).
    bool straightAlpha = true;
    // Wait for each pass to finish and time it into RenderStats (slower; for measurements).
    bool profile = false;
    // A moving preview may skip what only a still needs: the floor's planar reflection and,
    // without multisampling, the depth pre-pass (whose saving in shading a cheap frame does not
    // repay).
    bool floorReflection = true;
    bool depthPrepass = true;
    // A moving preview may also keep shadow maps drawn for an earlier frame: a few frames' turn
    // of the shadows is not seen while the picture moves, and the next still redraws them.
    bool keepShadowMaps = false;
};

// What the last frame cost; the times are filled only when RenderOptions::profile is set.
struct RenderStats {
    size_t drawCalls = 0;
    size_t trianglesSubmitted = 0;
    size_t shadowTriangles = 0;
    size_t reflectionTriangles = 0;
    size_t prepassTriangles = 0;
    bool shadowMapsReused = false;
    // Material programs compiled so far (one per distinct hook text and pass).
    size_t programCount = 0;
    double uploadMs = 0, shadowMs = 0, reflectionMs = 0, prepassMs = 0, opaqueMs = 0,
           transparentMs = 0, postMs = 0, totalMs = 0;
};

// Draws Posella's scene graph with OpenGL 3.3 core: physically based and Blinn shading with
// image-based light, shadow maps, the floor's reflection, transparency layers, fog and the
// camera's post-processing (depth of field, bloom, tone curve). Each frame it gathers a flat
// list of draws from the scene; meshes, textures, programs and environment maps are cached
// between frames and released when their scene objects go away.
// Limits: the first 8 lights in the tree light the scene; the first 2 shadow-casting directional
// or spot lights get shadow maps (reused while nothing they see moves); the first visible floor
// gets the planar reflection, which screen-space reflection replaces when the camera turns it on.
// Ownership and threads: one renderer per GL context; all calls on the thread where that context
// is current. The destructor makes the context current itself to release GL objects.
class Renderer {
  public:
    // The context must be current while the renderer is constructed.
    explicit Renderer(GLContext& context);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Renders `scene` seen from `pointOfView` (a node with a camera; a node without one uses a
    // default camera) into `framebuffer` (0 = the context's default framebuffer) of the given
    // size. The context must be current. False when the size is empty, when render targets of
    // that size cannot be made, or when a post-processing program does not link (lastFailure
    // says so): the picture is then not the one asked for.
    bool render(const Scene& scene, const Node& pointOfView, int widthPixels, int heightPixels,
                const RenderOptions& options, unsigned framebuffer);

    // Renders into an offscreen target and reads it back: 8-bit sRGB RGBA (straight alpha
    // unless the options say otherwise), top row first. Null when the size is empty.
    QImage snapshot(const Scene& scene, const Node& pointOfView, int widthPixels, int heightPixels,
                    const RenderOptions& options);

    const RenderStats& lastStats() const;
    int maxSamples() const;
    // GL_RENDERER and GL_VERSION of the context, for logs.
    std::string description() const;
    // Why the last render or snapshot failed although its size was fine (a post-processing
    // program that did not link, in words for a log); absent when it did not fail that way.
    std::optional<std::string> lastFailure() const;

    // Drops cached GPU copies of meshes and textures not used by the last frame.
    void trimCaches();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    GLContext& context_;
};

// Makes every post-processing program fail to link from now on (until called with false), so
// that tests can see a link failure reported. Any thread.
void breakPostProcessingLinkForTesting(bool broken);
bool postLinkBrokenForTesting();

}  // namespace posella
