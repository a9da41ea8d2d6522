/*
 * Draws a scene graph with OpenGL 3.3 into an internal output target or a given framebuffer, then
 * post-processes the picture. render() runs a fixed chain of passes on Renderer::Impl: gather
 * items and lights from the node tree, draw shadow maps, draw the planar floor reflection, sort,
 * lay depth, shade opaque then transparent items, and finish with screen-space reflection, depth
 * of field, bloom and grading. Meshes, textures and samplers live in caches keyed by geometry id
 * and revision, image cache key, or packed filter settings, and are evicted after a few unused
 * frames. A Frame carries per-frame decisions between the passes. PassState and programStamps make
 * useProgram upload each pass's shared uniforms once per program. A post-processing program that
 * fails to link is recorded in initFailure or frameFailure, which decide what render() and
 * lastFailure() report.
 */
#include "render/renderer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "platform/fnv1a.h"
#include "platform/trace.h"
#include "render/environment_maps.h"
#include "render/gl_objects.h"
#include "render/material_programs.h"
#include "render/shader_sources.h"

namespace posella {

namespace {

// gather stops adding lights after this many, and useProgram always uploads every light array with
// exactly this many entries, zero-filled past the scene's lights.
constexpr int kMaxLights = 8;
// At most this many lights get a shadow slot. Slot i samples texture unit kUnitShadow0 + i, so
// this value and the TextureUnit enum must agree.
constexpr int kMaxShadowMaps = 2;
// The grade table is a kGradeSize³ lattice. Its axes are spaced evenly in log2 of the linear
// colour.
constexpr int kGradeSize = 48;
// The lattice spans log2 values from kGradeLogMin to kGradeLogMin + kGradeLogSpan, that is from
// 2^-12 (about 0.00024) to 2^4 = 16 in linear light. Both numbers are passed to the final pass so
// that it can find a colour's place on the same lattice.
constexpr float kGradeLogMin = -12.0f;
constexpr float kGradeLogSpan = 16.0f;
// Meshes and textures unused for this many frames are released.
constexpr uint64_t kEvictAfterFrames = 8;

float srgbToLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
// Encoding clamps first, so HDR values above 1 and negative values land at 1 and 0. An input of
// 0.214 returns about 0.5, inverting srgbToLinear.
float linearToSrgb(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}
// Each channel is decoded on its own. The vec4 overload leaves alpha untouched because alpha is
// coverage, not an sRGB-encoded colour.
glm::vec3 linear(glm::vec3 srgb) {
    return {srgbToLinear(srgb.r), srgbToLinear(srgb.g), srgbToLinear(srgb.b)};
}
glm::vec4 linear(glm::vec4 srgb) {
    return glm::vec4(linear(glm::vec3(srgb)), srgb.a);
}

// The depth-of-field gather's taps: rings of 8, 16 and 24 at even spacing, each ring's radius a
// share of the reach, warped to the aperture polygon (the polygon's radius at the tap's angle,
// so that highlights open into the blades' shape). x, y: offset in half-resolution pixels;
// z: its length.
std::vector<glm::vec3> apertureTaps(int rings, float reach, int blades) {
    // Ring r has 8·r taps, so three rings give 8 + 16 + 24 = 48 taps and one ring gives 8.
    constexpr float pi = 3.14159265358979f;
    std::vector<glm::vec3> taps;
    for (int ring = 1; ring <= rings; ++ring) {
        const int count = ring * 8;
        // The outermost ring sits at the full reach. With 3 rings, the rings sit at 1/3, 2/3 and
        // 3/3 of it.
        const float share = float(ring) / float(rings);
        for (int k = 0; k < count; ++k) {
            // Odd rings are turned by half a step so their taps do not line up on the same rays as
            // the even rings. Ring 1's first tap, for example, sits at π/8 instead of 0.
            const float angle = (float(k) + 0.5f * float(ring & 1)) * 2 * pi / float(count);
            float polygon = 1;
            // With fewer than three blades the aperture stays a circle (polygon = 1).
            if (blades >= 3) {
                const float sector = 2 * pi / float(blades);
                const float shifted = angle + sector * 0.5f;
                // local is the tap's angle measured from the middle of its blade sector, in
                // [−sector/2, sector/2). With 6 blades (60° sectors), an angle of 45° gives
                // shifted = 75°, floor(75/60) = 1, and local = 75 − 60 − 30 = −15°.
                const float local = shifted - sector * std::floor(shifted / sector) - sector * 0.5f;
                // This is the distance from the centre to the edge of a regular polygon whose
                // corners lie on the unit circle: 1 at a corner and cos(π/n) mid-edge. For 6
                // blades that is 0.866 mid-edge, and at local = −15° it is 0.866 / 0.966 ≈ 0.897.
                polygon = std::cos(pi / float(blades)) / std::cos(local);
            }
            const float length = share * polygon * reach;
            // x and y carry the tap's offset, and z repeats its distance from the centre.
            taps.emplace_back(std::cos(angle) * length, std::sin(angle) * length, length);
        }
    }
    return taps;
}

// Uses the steady clock, so changes to the wall clock during a frame do not skew the profile.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A conservative frustum test in OpenGL clip space (−w ≤ x, y, z ≤ w). It reports outside only
// when all eight corners are beyond the same one of the six planes. A large box that straddles
// planes while missing the frustum is therefore kept, which costs a draw but never drops a visible
// item.
bool boxOutside(const glm::mat4& clipFromWorld, const BoundingBox& box) {
    int outside[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        // The three low bits of i choose min or max on each axis. i = 5 (binary 101), for example,
        // picks max.x, min.y, max.z.
        const glm::vec3 corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                               (i & 4) ? box.max.z : box.min.z);
        const glm::vec4 c = clipFromWorld * glm::vec4(corner, 1);
        outside[0] += c.x < -c.w;
        outside[1] += c.x > c.w;
        outside[2] += c.y < -c.w;
        outside[3] += c.y > c.w;
        outside[4] += c.z < -c.w;
        outside[5] += c.z > c.w;
    }
    for (int o : outside)
        if (o == 8) return true;
    return false;
}

// Returns the axis-aligned box around the eight transformed corners. Under rotation this box is
// looser than the original: a unit cube turned 45° about y spans √2 on x and z.
BoundingBox transformBox(const glm::mat4& m, const BoundingBox& box) {
    // lo starts at the largest float and hi at the lowest, so the first corner sets both.
    glm::vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
    for (int i = 0; i < 8; ++i) {
        const glm::vec3 corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                               (i & 4) ? box.max.z : box.min.z);
        const glm::vec3 p = glm::vec3(m * glm::vec4(corner, 1));
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    return {lo, hi};
}

// Rigid transform of a node (its scale left out): lights and cameras are not stretched.
glm::mat4 rigidWorldFromLocal(const Node& node) {
    // The orientation is normalised before it becomes a rotation, so a slightly off quaternion
    // does not add scale back. Column 3 holds the world position.
    glm::mat4 m = glm::mat4_cast(glm::normalize(node.worldOrientation()));
    m[3] = glm::vec4(node.worldPosition(), 1);
    return m;
}

// GPU copy of one Geometry. elements holds one Range per geometry element, in the same order, so
// DrawItem::element indexes both.
struct GpuMesh {
    gl::VertexArray vertexArray;
    gl::Buffer vertices;
    gl::Buffer indices;
    // Starts at all ones, so a fresh entry uploads on first use unless the geometry's revision is
    // itself all ones.
    uint64_t revision = ~0ull;
    struct Range {
        // offset is in bytes into the index buffer, as glDrawElements expects. count is in
        // indices, so it is always a multiple of 3.
        size_t offset = 0, count = 0;
    };
    std::vector<Range> elements;
    // The frame number of the last mesh() call for this geometry; evictStale and trimCaches
    // compare it to the current frame.
    uint64_t lastFrame = 0;
};

struct GpuTexture {
    gl::Texture texture;
    uint64_t lastFrame = 0;
};

// One draw: a single element of one node's geometry with its resolved material, transform and
// culling box. Built by gather and pointed to by the Frame lists, so the items vector must not
// change while those lists are in use.
struct DrawItem {
    const Node* node = nullptr;
    const Geometry* geometry = nullptr;
    const GpuMesh* mesh = nullptr;
    size_t element = 0;
    const Material* material = nullptr;
    glm::mat4 worldFromLocal{1};
    BoundingBox worldBox;
    // Opacity multiplied down the node tree, already clamped to 0..1.
    float opacity = 1;
    int order = 0;
    // Position in the depth-first gather. It is not read by the sorts; stable_sort keeps this
    // order among equal keys instead.
    size_t sequence = 0;
    bool castsShadow = true;
    bool transparent = false;
    bool floor = false;
    // Its depth is already in the buffer from the pre-pass; the shading pass only tests it.
    bool prepassed = false;
    // Distance along the view axis from the camera to the centre of worldBox. Set by sortItems and
    // used to sort opaque items front to back.
    float depth = 0;
};

struct LightItem {
    const Light* light = nullptr;
    glm::mat4 worldFromLight{1};
    // Set by renderShadows when this light got a shadow map, else −1. gather resets it each frame.
    int shadowSlot = -1;
};

// One shadow map slot. It is kept across frames and redrawn only when the hash of what it would
// draw changes.
struct ShadowMap {
    gl::Texture depth;
    gl::Framebuffer framebuffer;
    int size = 0;
    // Hash of size, projection and casters at the last draw. 0 marks the slot as empty, so
    // clearSceneTarget binds the dummy map and the next use redraws it.
    uint64_t key = 0;
    // Already includes the bias from clip space to 0..1 texture space, so a lookup uses the result
    // directly.
    glm::mat4 shadowFromWorld{1};
    // Size of one map texel, used with a 1.5 factor as shadowParams.z. For a directional light it
    // is in world units; for a spot light it is per unit of distance from the light.
    float texelWorld = 0;
};

struct ColorTarget {
    gl::Framebuffer framebuffer;
    gl::Texture color;
    int width = 0, height = 0;
};

// Every render target of a frame. ensureTargets replaces the whole set when width, height or
// sample count change, so sizes within one set always agree.
struct Targets {
    int width = 0, height = 0, samples = 0;
    // The depth of every sample when multisampling; a texture so that it can be read. The
    // implementation may give it more samples than asked for; every one it has is used.
    gl::Framebuffer msaa;
    gl::Texture msaaDepth;
    int depthSamples = 0;
    // The two programs that read those samples, built for their count.
    gl::Program farthestSample, reconstruct;
    gl::Framebuffer scene;
    gl::Texture sceneColor, sceneDepth;
    // The ping-pong partner of sceneColor: a full-screen pass writes here, and swapSceneWithWork
    // then trades the two textures.
    ColorTarget work;
    gl::Framebuffer reflection;
    gl::Texture reflectionColor;
    gl::Renderbuffer reflectionDepth;
    // Half the frame size, with a minimum of 1.
    int reflectionWidth = 0, reflectionHeight = 0;
    gl::Framebuffer dofPrepare;
    // Half-resolution colour and circle of confusion, written together by one draw through two
    // attachments.
    gl::Texture dofColor, dofCoc;
    ColorTarget dofBlur;
    // Bloom levels, each half the previous size; bloomPass rebuilds the chain when its level count
    // changes.
    std::vector<ColorTarget> bloom;
    gl::Framebuffer output;
    // RGBA8 target used when render() is given ~0u as its framebuffer; snapshot reads it back.
    gl::Texture outputColor;
};

// Everything a pass's programs share, set once per program per pass.
struct PassState {
    // A fresh value per pass from passStamp. useProgram compares it to the program's entry in
    // programStamps, so each program gets the pass's shared uniforms at most once per pass.
    uint64_t stamp = 0;
    ProgramVariant variant = ProgramVariant::main;
    glm::mat4 cameraFromWorld{1};
    glm::mat4 clipFromCamera{1};
    glm::mat3 worldFromCameraRotation{1};
    glm::vec4 clipPlane{0, 0, 0, 1};
    // The mirror plane (normal, d) of the reflection pass. Other passes keep the default.
    glm::vec4 reflectionPlane{0, 1, 0, 0};
    glm::vec2 reflectionFalloff{0, 0};
    glm::vec2 viewport{1, 1};
    bool mirrored = false;
    float time = 0;
};

// Sizes are clamped to at least 1 so that a zero-sized half-resolution level still makes a valid
// texture. Leaves the new framebuffer bound.
ColorTarget makeColorTarget(GLenum format, int width, int height) {
    ColorTarget target;
    target.width = std::max(1, width);
    target.height = std::max(1, height);
    target.color = gl::makeTexture2D(format, target.width, target.height);
    target.framebuffer = gl::makeFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.color.get(),
                           0);
    return target;
}

// What the passes of one frame share.
struct Frame {
    // Holds a reference to the caller's options, so a Frame must not outlive the render() call
    // that made it.
    explicit Frame(const RenderOptions& options) : options(options) {}
    const RenderOptions& options;
    // samples is the clamped sample count decided in beginFrame, not the requested one.
    int width = 0, height = 0, samples = 1;
    float aspect = 1;
    glm::mat4 clipFromWorld{1};
    // The visible floor, when the scene has one, and whether its planar reflection was drawn.
    const DrawItem* floorItem = nullptr;
    bool ssrOn = false, reflectionReady = false;
    // The visible items in drawing order, and the opaque ones the pre-pass lays down.
    std::vector<const DrawItem*> opaque, transparent, prepass;
    // The colour texture the next post-processing pass reads.
    GLuint current = 0;
    // Depth of field drew a blurred picture, which the later passes blend with the sharp one.
    bool blurred = false;
    bool bloomOn = false;
    float exposure = 1;
};

}  // namespace

// All GL objects and caches of one Renderer, with the per-frame state the passes share. It is used
// only on the thread whose context is current.
struct Renderer::Impl {
    uint64_t frame = 0;
    // Increases for every pass ever begun, so a stamp is never reused and no program can skip an
    // upload using a value from an earlier pass.
    uint64_t passStamp = 0;
    int maxSamples = 1;
    // Replaced in init by the implementation's limit. texture() and renderShadows cap sizes with
    // it.
    int maxTextureSize = 4096;
    std::string description;
    RenderStats stats;

    MaterialPrograms programs;
    // Keyed by program address. The programs are owned through unique_ptr inside MaterialPrograms,
    // so an address stays fixed while its entry exists.
    std::unordered_map<const MaterialProgram*, uint64_t> programStamps;
    std::unordered_map<uint64_t, GpuMesh> meshes;
    // Key is the image's cacheKey × 2, plus 1 for an sRGB upload (see texture()).
    std::unordered_map<qint64, GpuTexture> textures;
    // Key packs five 4-bit filter and wrap fields (see sampler()).
    std::unordered_map<uint32_t, gl::Sampler> samplers;
    std::unique_ptr<EnvironmentMaps> environment;
    gl::Texture dfg;
    gl::Texture whiteTexture, blackCube, dummyShadow;
    gl::VertexArray emptyVertexArray;
    std::array<ShadowMap, kMaxShadowMaps> shadowMaps;
    Targets targets;
    gl::Texture grade;
    // All ones, together with the null check on grade, makes the first ensureGrade build the
    // table.
    uint64_t gradeKey = ~0ull;

    gl::Program background, ssr, dofPrepare, dofGather, bloomDownsample, bloomUpsample;
    // The bloom's first step without and with depth of field, and the final pass for each
    // combination of depth of field, fringe, bloom, vignette and straight alpha; each built
    // when first needed.
    std::array<gl::Program, 2> bloomPrefilters;
    // One slot per combination of five feature bits (2^5 = 32); finalPass computes the index.
    std::array<gl::Program, 32> finalPasses;

    // Per frame.
    std::vector<DrawItem> items;
    std::vector<LightItem> lights;
    const Scene* scene = nullptr;
    Camera camera;
    glm::mat4 cameraFromWorld{1}, clipFromCamera{1};
    PassState pass;

    void init();
    gl::Program linkPost(const char* fragment, const std::string& defines = {});
    // Why the current frame (or, when set by init, every frame) cannot be trusted: a
    // post-processing program that did not link. Empty while all is well.
    std::string initFailure, frameFailure;
    bool initializing = false;
    const GpuMesh* mesh(const Geometry& geometry);
    GLuint texture(const QImage& image, bool srgb);
    GLuint sampler(const MaterialProperty& property);
    void gather(const Node& node, float parentOpacity, size_t& sequence);
    void ensureTargets(int width, int height, int samples);
    // After a pass wrote the work target, its texture becomes the scene colour and the old
    // scene colour the next work target.
    void swapSceneWithWork();
    void ensureEnvironment();
    void renderShadows(const RenderOptions& options);
    bool renderReflection(const DrawItem& floorItem, const RenderOptions& options);
    void useProgram(const MaterialProgram& program);
    void setMaterial(const MaterialProgram& program, const DrawItem& item, bool reflectionReady);
    // `cullAsShaded`: in a depth pass, cull faces exactly as the shading pass will, so the
    // pre-pass never writes depth for a face that is not drawn.
    void drawItems(const std::vector<const DrawItem*>& list, ProgramVariant variant,
                   bool transparentPass, bool reflectionReady, size_t* triangles,
                   bool cullAsShaded = false);
    void drawFullscreen() { glDrawArrays(GL_TRIANGLES, 0, 3); }
    void ensureGrade(const Camera& camera);

    // The passes of one frame, in the order render() runs them.
    bool beginFrame(const Scene& scene, const Node& pointOfView, Frame& f);
    void reflectFloor(Frame& f);
    void sortItems(Frame& f);
    void depthPass(Frame& f, const std::vector<const DrawItem*>& list);
    void seedSampleDepths(Frame& f);
    void clearSceneTarget(Frame& f);
    void drawBackground(Frame& f);
    void layDepth(Frame& f);
    void shadeOpaque(Frame& f);
    void reconstructSamples(Frame& f);
    void shadeTransparent(Frame& f);
    void screenSpaceReflection(Frame& f);
    void depthOfField(Frame& f);
    void bindFocusMaps(const gl::Program& program, int unit);
    void bloomPass(Frame& f);
    void finalPass(Frame& f, unsigned framebuffer);
    void evictStale();
};

namespace {
// Set only by the test hook below. linkPost reads it on every link, so flipping it affects
// programs built afterwards.
std::atomic<bool> postLinkBroken{false};
}  // namespace

// Reports whether the test hook is currently forcing post-processing links to fail.
bool postLinkBrokenForTesting() {
    return postLinkBroken.load();
}
// When set, later linkPost calls inject a failing line into the fragment source.
void breakPostProcessingLinkForTesting(bool broken) {
    postLinkBroken.store(broken);
}

// Links the shared full-screen vertex shader with one post-processing fragment shader. Both stages
// get the same version header, and the fragment stage gets the defines after it. On failure it
// traces the log, records the reason, and returns an empty program, which callers test before use.
gl::Program Renderer::Impl::linkPost(const char* fragment, const std::string& defines) {
    std::string log;
    const std::string header = "#version 330 core\n";
    // A test can make post-processing fail to link, to see that failure reported.
    const std::string broken = postLinkBrokenForTesting() ? "#error broken for a test\n" : "";
    gl::Program program = gl::linkProgram(header + shaders::fullscreenVertex,
                                          header + broken + defines + fragment, &log);
    if (!program) {
        trace("[render] post-processing program failed: " + log);
        // Drawing on without the pass would hand back a picture that looks finished but is not.
        (initializing ? initFailure : frameFailure) =
            "a post-processing program did not link: " + log;
    }
    return program;
}

// Runs once from the constructor. It reads limits, builds the fallback textures, and links the
// post programs that take no defines. initializing routes any link failure to initFailure.
void Renderer::Impl::init() {
    initializing = true;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    // glGetString may return null, so both strings fall back to "?".
    const char* rendererName = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    description =
        std::string(rendererName ? rendererName : "?") + " | " + (version ? version : "?");
    trace("[render] GL renderer " + std::string(rendererName ? rendererName : "?") + ", version " +
          (version ? version : "?") + ", max samples " + std::to_string(maxSamples));

    emptyVertexArray = gl::makeVertexArray();
    dfg = buildDfgTable();

    // A 1×1 opaque white texture. It is bound in place of a missing material map and in place of
    // the bloom map when bloom is off.
    const unsigned char white[4] = {255, 255, 255, 255};
    whiteTexture = gl::makeTexture();
    glBindTexture(GL_TEXTURE_2D, whiteTexture.get());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    // A 1×1 opaque black cube, bound as the specular environment when the scene has no lighting
    // environment.
    const unsigned char black[4] = {0, 0, 0, 255};
    blackCube = gl::makeTexture();
    glBindTexture(GL_TEXTURE_CUBE_MAP, blackCube.get());
    for (int face = 0; face < 6; ++face)
        glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_RGBA8, 1, 1, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, black);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    // A 1×1 depth texture with comparison enabled. It fills a shadow unit whose slot is empty, so
    // that unit always holds a comparison-enabled depth texture.
    dummyShadow = gl::makeTexture2D(GL_DEPTH_COMPONENT24, 1, 1);
    glBindTexture(GL_TEXTURE_2D, dummyShadow.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);

    // These six take no defines and are linked once; any failure here is recorded as permanent.
    background = linkPost(shaders::backgroundFragment);
    ssr = linkPost(shaders::ssrFragment);
    dofPrepare = linkPost(shaders::dofPrepareFragment);
    dofGather = linkPost(shaders::dofGatherFragment);
    bloomDownsample = linkPost(shaders::bloomDownsampleFragment);
    bloomUpsample = linkPost(shaders::bloomUpsampleFragment);
    initializing = false;
}

// Returns the cached GPU mesh for a geometry. Every call marks the entry as used this frame, even
// when nothing is uploaded. The packed buffers are rebuilt only when the geometry's revision
// differs from the one uploaded.
const GpuMesh* Renderer::Impl::mesh(const Geometry& geometry) {
    GpuMesh& gpu = meshes[geometry.id()];
    gpu.lastFrame = frame;
    if (gpu.revision == geometry.revision()) return &gpu;
    gpu.revision = geometry.revision();

    const size_t vertices = geometry.vertexCount();
    const auto& positions = geometry.positions();
    const auto& normals = geometry.normals();
    const auto& texcoords = geometry.texcoords();
    // Normals and texture coordinates are used only when there is exactly one per vertex. Any
    // other count is treated as absent.
    const bool hasNormals = normals.size() == vertices * 3;
    const bool hasTexcoords = texcoords.size() == vertices * 2;
    // Interleaved: position, normal, texture coordinate.
    std::vector<float> packed(vertices * 8, 0.0f);
    for (size_t v = 0; v < vertices; ++v) {
        float* out = &packed[v * 8];
        std::memcpy(out, &positions[v * 3], 3 * sizeof(float));
        if (hasNormals)
            std::memcpy(out + 3, &normals[v * 3], 3 * sizeof(float));
        else
            out[4] = 1;
        if (hasTexcoords) std::memcpy(out + 6, &texcoords[v * 2], 2 * sizeof(float));
    }
    std::vector<uint32_t> indices;
    gpu.elements.clear();
    for (const auto& element : geometry.elements()) {
        // The range starts at the current end of the shared index array, in bytes.
        GpuMesh::Range range{indices.size() * sizeof(uint32_t), 0};
        // A triangle with an index beyond the vertices would read outside the buffer; drop it.
        for (size_t t = 0; t + 2 < element.indices.size(); t += 3) {
            const uint32_t a = element.indices[t], b = element.indices[t + 1],
                           c = element.indices[t + 2];
            if (a >= vertices || b >= vertices || c >= vertices) continue;
            indices.insert(indices.end(), {a, b, c});
            range.count += 3;
        }
        // A range is pushed even when it is empty, so gpu.elements stays parallel to
        // geometry.elements(). gather skips empty ranges.
        gpu.elements.push_back(range);
    }
    // GL objects are created once per entry; later revisions refill the same buffers with
    // glBufferData.
    if (!gpu.vertexArray) {
        gpu.vertexArray = gl::makeVertexArray();
        gpu.vertices = gl::makeBuffer();
        gpu.indices = gl::makeBuffer();
    }
    // The vertex array must be bound before the element buffer, because the element binding is
    // recorded in the vertex array.
    glBindVertexArray(gpu.vertexArray.get());
    glBindBuffer(GL_ARRAY_BUFFER, gpu.vertices.get());
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(packed.size() * sizeof(float)), packed.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.indices.get());
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)),
                 indices.data(), GL_STATIC_DRAW);
    // Stride is 32 bytes. Attribute locations 0, 1 and 2 are position, normal and texture
    // coordinate at byte offsets 0, 12 and 24.
    const GLsizei stride = 8 * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(6 * sizeof(float)));
    // Unbinding keeps later buffer binds from changing this mesh's vertex array.
    glBindVertexArray(0);
    return &gpu;
}

// Returns the cached texture for an image and colour space, marking it used this frame. On a miss
// it converts, downsizes if needed, uploads with mipmaps, and caches the result.
GLuint Renderer::Impl::texture(const QImage& image, bool srgb) {
    // The same image used as colour (sRGB) and as data (linear) needs two textures, so the flag
    // takes the low bit of the key.
    const qint64 key = image.cacheKey() * 2 + (srgb ? 1 : 0);
    auto it = textures.find(key);
    if (it != textures.end()) {
        it->second.lastFrame = frame;
        return it->second.texture.get();
    }
    // RGBA8888 is stored as R, G, B, A bytes, matching GL_RGBA with GL_UNSIGNED_BYTE.
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    // Each axis is capped on its own, so the aspect ratio can change. With a 4096 limit, an 8192 ×
    // 1024 image becomes 4096 × 1024.
    if (rgba.width() > maxTextureSize || rgba.height() > maxTextureSize)
        rgba = rgba.scaled(std::min(rgba.width(), maxTextureSize),
                           std::min(rgba.height(), maxTextureSize), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
    GpuTexture gpu;
    gpu.texture = gl::makeTexture();
    gpu.lastFrame = frame;
    glBindTexture(GL_TEXTURE_2D, gpu.texture.get());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // QImage rows are padded to 4 bytes, and an RGBA pixel is 4 bytes, so bytesPerLine / 4 is the
    // row length in whole pixels.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(rgba.bytesPerLine() / 4));
    glTexImage2D(GL_TEXTURE_2D, 0, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, rgba.width(), rgba.height(),
                 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.constBits());
    // Reset so that later uploads with tightly packed rows are not read with this row length.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Mipmaps are always built, because sampler() may choose a mipmapped minification filter for
    // any texture.
    glGenerateMipmap(GL_TEXTURE_2D);
    const GLuint name = gpu.texture.get();
    textures.emplace(key, std::move(gpu));
    return name;
}

// Returns a shared sampler for a property's filter and wrap settings. Each setting takes 4 bits of
// the key, 20 bits in all.
GLuint Renderer::Impl::sampler(const MaterialProperty& p) {
    const uint32_t key = uint32_t(p.minificationFilter) | uint32_t(p.magnificationFilter) << 4 |
                         uint32_t(p.mipFilter) << 8 | uint32_t(p.wrapS) << 12 |
                         uint32_t(p.wrapT) << 16;
    auto it = samplers.find(key);
    if (it != samplers.end()) return it->second.get();
    gl::Sampler s = gl::makeSampler();
    // The minification filter chooses NEAREST or LINEAR within a level. The mip filter chooses no
    // mipmaps (none), the nearest level (nearest), or a blend of two levels (any other value).
    const bool nearestMin = p.minificationFilter == TextureFilter::nearest;
    GLenum minFilter;
    switch (p.mipFilter) {
        case TextureFilter::none:
            minFilter = nearestMin ? GL_NEAREST : GL_LINEAR;
            break;
        case TextureFilter::nearest:
            minFilter = nearestMin ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
            break;
        default:
            minFilter = nearestMin ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
    }
    // Any wrap mode other than repeat or mirror clamps to the edge.
    auto wrap = [](TextureWrap w) {
        return w == TextureWrap::repeat   ? GL_REPEAT
               : w == TextureWrap::mirror ? GL_MIRRORED_REPEAT
                                          : GL_CLAMP_TO_EDGE;
    };
    glSamplerParameteri(s.get(), GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    glSamplerParameteri(s.get(), GL_TEXTURE_MAG_FILTER,
                        p.magnificationFilter == TextureFilter::nearest ? GL_NEAREST : GL_LINEAR);
    glSamplerParameteri(s.get(), GL_TEXTURE_WRAP_S, wrap(p.wrapS));
    glSamplerParameteri(s.get(), GL_TEXTURE_WRAP_T, wrap(p.wrapT));
    const GLuint name = s.get();
    samplers.emplace(key, std::move(s));
    return name;
}

// Walks the node tree depth first and fills items and lights. A hidden node skips its whole
// subtree. Opacity multiplies down the tree, so a 0.5 node under a 0.5 parent draws at 0.25.
// sequence counts items in tree order.
void Renderer::Impl::gather(const Node& node, float parentOpacity, size_t& sequence) {
    if (node.isHidden()) return;
    const float opacity = parentOpacity * std::clamp(node.opacity(), 0.0f, 1.0f);
    const glm::mat4& world = node.worldFromLocal();
    // Lights past the eighth are dropped in tree order. A light is gathered even on a fully
    // transparent node.
    if (node.light && lights.size() < size_t(kMaxLights))
        lights.push_back({node.light.get(), rigidWorldFromLocal(node), -1});
    // A node with zero opacity adds no items, but its children are still visited, and their
    // opacity multiplies to zero as well.
    if (node.geometry && node.geometry->vertexCount() > 0 && opacity > 0) {
        const Geometry& geometry = *node.geometry;
        const GpuMesh* gpu = mesh(geometry);
        BoundingBox box = transformBox(world, geometry.boundingBox());
        // Shared default material for elements that have none.
        static const Material fallback;
        for (size_t e = 0; e < geometry.elements().size(); ++e) {
            // Elements left with no valid triangles after mesh() are skipped.
            if (gpu->elements[e].count == 0) continue;
            DrawItem item;
            item.node = &node;
            item.geometry = &geometry;
            item.mesh = gpu;
            item.element = e;
            const auto material = geometry.materialForElement(e);
            item.material = material ? material.get() : &fallback;
            item.worldFromLocal = world;
            item.worldBox = box;
            if (!item.material->shaderHooks.geometry.empty()) {
                // A geometry hook may move vertices; keep such draws from being culled early.
                const glm::vec3 margin = box.size() * 0.25f + glm::vec3(0.01f);
                item.worldBox.min -= margin;
                item.worldBox.max += margin;
            }
            item.opacity = opacity;
            item.order = node.renderingOrder();
            item.sequence = sequence++;
            item.castsShadow = node.castsShadow();
            // An item counts as transparent when its inherited opacity is below 1 or its material
            // says so, which sends it to the blended pass.
            item.transparent = opacity < 1 || item.material->isTransparent();
            // Any geometry with floor settings is a floor. Floors are kept out of shadow casting
            // and out of their own reflection.
            item.floor = geometry.floor.has_value();
            items.push_back(item);
        }
    }
    for (const auto& child : node.children()) gather(*child, opacity, sequence);
}

// Trades the work and scene colour textures and reattaches each to its framebuffer. The scene
// framebuffer keeps its depth attachment, and it is left bound.
void Renderer::Impl::swapSceneWithWork() {
    Targets& t = targets;
    std::swap(t.work.color, t.sceneColor);
    glBindFramebuffer(GL_FRAMEBUFFER, t.work.framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.work.color.get(),
                           0);
    glBindFramebuffer(GL_FRAMEBUFFER, t.scene.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.sceneColor.get(),
                           0);
}

// Makes render targets for the given size and sample count, or keeps the current set when all
// three match. Assigning a fresh Targets first releases every old object, including the
// multisample programs and the bloom chain.
void Renderer::Impl::ensureTargets(int width, int height, int samples) {
    Targets& t = targets;
    if (t.width == width && t.height == height && t.samples == samples) return;
    t = Targets();
    t.width = width;
    t.height = height;
    t.samples = samples;

    if (samples > 1) {
        t.msaa = gl::makeFramebuffer();
        t.msaaDepth = gl::makeTexture();
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, t.msaaDepth.get());
        // Fixed sample locations (GL_TRUE), so every pixel's samples lie in the same pattern.
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_DEPTH_COMPONENT24, width,
                                height, GL_TRUE);
        // The implementation may allocate more samples than requested. The actual count, clamped
        // to 1..32, is compiled into both multisample programs as SAMPLES.
        glGetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &t.depthSamples);
        t.depthSamples = std::clamp(t.depthSamples, 1, 32);
        const std::string defines = "#define SAMPLES " + std::to_string(t.depthSamples) + "\n";
        // A link failure leaves these empty; beginFrame checks them and discards the targets.
        t.farthestSample = linkPost(shaders::farthestSampleFragment, defines);
        t.reconstruct = linkPost(shaders::reconstructFragment, defines);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, t.msaa.get());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE,
                               t.msaaDepth.get(), 0);
        // Depth-only framebuffer with no colour buffer.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
    }

    t.scene = gl::makeFramebuffer();
    t.sceneColor = gl::makeTexture2D(GL_RGBA16F, width, height);
    // Nearest filtering, so post passes reading this texture get each pixel's own depth rather
    // than a blend across an edge.
    t.sceneDepth = gl::makeTexture2D(GL_DEPTH_COMPONENT24, width, height);
    glBindTexture(GL_TEXTURE_2D, t.sceneDepth.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, t.scene.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.sceneColor.get(),
                           0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, t.sceneDepth.get(),
                           0);

    t.work = makeColorTarget(GL_RGBA16F, width, height);

    // The floor's reflection is faint and blurred by the floor itself: half resolution is
    // plenty and halves the cost of the mirrored geometry's fragments.
    t.reflectionWidth = std::max(1, width / 2);
    t.reflectionHeight = std::max(1, height / 2);
    t.reflection = gl::makeFramebuffer();
    t.reflectionColor = gl::makeTexture2D(GL_RGBA16F, t.reflectionWidth, t.reflectionHeight);
    t.reflectionDepth = gl::makeRenderbuffer();
    glBindRenderbuffer(GL_RENDERBUFFER, t.reflectionDepth.get());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, t.reflectionWidth,
                          t.reflectionHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, t.reflection.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           t.reflectionColor.get(), 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              t.reflectionDepth.get());

    // The same half-size rule as the reflection; depth of field works at this size.
    const int halfW = std::max(1, width / 2), halfH = std::max(1, height / 2);
    t.dofPrepare = gl::makeFramebuffer();
    t.dofColor = gl::makeTexture2D(GL_RGBA16F, halfW, halfH);
    t.dofCoc = gl::makeTexture2D(GL_R16F, halfW, halfH);
    glBindFramebuffer(GL_FRAMEBUFFER, t.dofPrepare.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.dofColor.get(),
                           0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, t.dofCoc.get(), 0);
    // Both attachments are drawn to, so the prepare shader writes colour and circle of confusion
    // in one pass.
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, buffers);
    t.dofBlur = makeColorTarget(GL_RGBA16F, halfW, halfH);

    t.output = gl::makeFramebuffer();
    // 8-bit output, the format snapshot reads back.
    t.outputColor = gl::makeTexture2D(GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, t.output.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.outputColor.get(),
                           0);
}

// Keeps the environment maps while the scene's lighting image keeps its cache key. A null image
// drops them, which turns environment lighting off in drawItems.
void Renderer::Impl::ensureEnvironment() {
    const QImage& image = scene->lightingEnvironment.image;
    if (image.isNull()) {
        environment.reset();
        return;
    }
    if (environment && environment->imageKey == image.cacheKey()) return;
    environment = buildEnvironmentMaps(image);
}

// Binds the program every time. The pass-wide uniforms are uploaded only on this program's first
// use in the current pass. A uniform the program lacks has location −1, which GL ignores, so every
// program can be sent the full set.
void Renderer::Impl::useProgram(const MaterialProgram& program) {
    glUseProgram(program.program.get());
    uint64_t& stamp = programStamps[&program];
    if (stamp == pass.stamp) return;
    stamp = pass.stamp;

    auto loc = [&](const char* name) { return program.at(name); };
    glUniformMatrix4fv(loc("posellaCameraFromWorld"), 1, GL_FALSE,
                       glm::value_ptr(pass.cameraFromWorld));
    glUniformMatrix4fv(loc("posellaClipFromCamera"), 1, GL_FALSE,
                       glm::value_ptr(pass.clipFromCamera));
    glUniformMatrix3fv(loc("worldFromCameraRotation"), 1, GL_FALSE,
                       glm::value_ptr(pass.worldFromCameraRotation));
    glUniform4fv(loc("worldClipPlane"), 1, glm::value_ptr(pass.clipPlane));
    glUniform4fv(loc("reflectionPlane"), 1, glm::value_ptr(pass.reflectionPlane));
    glUniform2fv(loc("reflectionFalloff"), 1, glm::value_ptr(pass.reflectionFalloff));
    glUniform2fv(loc("viewportSize"), 1, glm::value_ptr(pass.viewport));
    glUniform1f(loc("posellaTime"), pass.time);
    // The depth variant needs only transforms and time; lights, shadows, environment and fog are
    // left out.
    if (pass.variant == ProgramVariant::depth) return;

    // Lights in the pass's camera space.
    const int count = int(lights.size());
    std::array<glm::vec4, kMaxLights> positions{}, shadowColors{};
    std::array<glm::vec3, kMaxLights> directions{}, colors{}, attenuations{};
    std::array<glm::vec2, kMaxLights> spots{};
    for (int i = 0; i < count; ++i) {
        const Light& light = *lights[size_t(i)].light;
        const glm::mat4& world = lights[size_t(i)].worldFromLight;
        // Column 3 of the light's rigid transform is its world position, with w = 1, so
        // translation applies.
        const glm::vec3 position = glm::vec3(pass.cameraFromWorld * world[3]);
        // A light shines along its local −z. w = 0 keeps translation out of the direction.
        const glm::vec3 direction =
            glm::normalize(glm::vec3(pass.cameraFromWorld * glm::vec4(-glm::vec3(world[2]), 0)));
        // The light kind travels in position.w: 0 directional, 1 omni, 2 spot.
        const float type = light.type == LightType::directional ? 0.0f
                           : light.type == LightType::omni      ? 1.0f
                                                                : 2.0f;
        positions[size_t(i)] = glm::vec4(position, type);
        directions[size_t(i)] = direction;
        // Intensity is scaled by 1/1000, so an intensity of 1000 passes the linear colour through
        // unchanged.
        colors[size_t(i)] = linear(light.color) * (light.intensity / 1000.0f);
        attenuations[size_t(i)] =
            glm::vec3(light.attenuationStartDistance, light.attenuationEndDistance,
                      std::max(light.attenuationFalloffExponent, 0.0f));
        // Spot angles are full cone angles in degrees, clamped to 0..179 and halved. The cosines
        // are stored, with the inner cone capped at the outer one. Outer 45° and inner 30° give
        // (cos 22.5°, cos 15°) ≈ (0.924, 0.966).
        const float outer = glm::radians(std::clamp(light.spotOuterAngle, 0.0f, 179.0f)) * 0.5f;
        const float inner = glm::radians(std::clamp(light.spotInnerAngle, 0.0f, 179.0f)) * 0.5f;
        spots[size_t(i)] = glm::vec2(std::cos(outer), std::cos(std::min(inner, outer)));
        shadowColors[size_t(i)] = linear(light.shadowColor);
    }
    glUniform4fv(loc("lightPosition"), kMaxLights, glm::value_ptr(positions[0]));
    glUniform3fv(loc("lightDirection"), kMaxLights, glm::value_ptr(directions[0]));
    glUniform3fv(loc("lightColor"), kMaxLights, glm::value_ptr(colors[0]));
    glUniform3fv(loc("lightAttenuation"), kMaxLights, glm::value_ptr(attenuations[0]));
    glUniform2fv(loc("lightSpot"), kMaxLights, glm::value_ptr(spots[0]));
    glUniform4fv(loc("lightShadowColor"), kMaxLights, glm::value_ptr(shadowColors[0]));

    std::array<glm::mat4, kMaxShadowMaps> shadowFromCamera{};
    std::array<glm::vec4, kMaxShadowMaps> shadowParams{};
    // Shaded positions are in camera space. Composing each map's shadowFromWorld with
    // worldFromCamera lets a position be looked up directly.
    const glm::mat4 worldFromCamera = glm::inverse(pass.cameraFromWorld);
    for (const LightItem& item : lights) {
        if (item.shadowSlot < 0) continue;
        const ShadowMap& map = shadowMaps[size_t(item.shadowSlot)];
        shadowFromCamera[size_t(item.shadowSlot)] = map.shadowFromWorld * worldFromCamera;
        const Light& light = *item.light;
        // x is the blur radius, clamped at 0. y is the sample count divided by 4, rounded up and
        // clamped to 1..4, so 16 gives 4, 9 gives 3, and 0 gives 1. z is 1.5 texels in map units,
        // and w is one texel in texture coordinates.
        shadowParams[size_t(item.shadowSlot)] =
            glm::vec4(std::max(light.shadowRadius, 0.0f),
                      float(std::clamp((light.shadowSampleCount + 3) / 4, 1, 4)),
                      map.texelWorld * 1.5f, 1.0f / float(map.size));
    }
    glUniformMatrix4fv(loc("shadowFromCamera"), kMaxShadowMaps, GL_FALSE,
                       glm::value_ptr(shadowFromCamera[0]));
    glUniform4fv(loc("shadowParams"), kMaxShadowMaps, glm::value_ptr(shadowParams[0]));

    // Nine irradiance coefficients and the specular cube's top mip level, sent only when an
    // environment exists.
    if (environment) {
        glUniform3fv(loc("shIrradiance"), 9, glm::value_ptr(environment->irradiance[0]));
        glUniform1f(loc("environmentMaxLod"), environment->maxLod);
    }
    glUniform1f(loc("environmentIntensity"), scene->lightingEnvironment.intensity);
    glUniform3f(loc("ambientColor"), 0, 0, 0);

    const Fog& fog = scene->fog;
    // Density exponent is at least 0.001.
    glUniform3f(loc("fogParams"), fog.startDistance, fog.endDistance,
                std::max(fog.densityExponent, 1e-3f));
    glUniform3fv(loc("fogColor"), 1, glm::value_ptr(linear(glm::vec3(fog.color))));
}

// A material's properties in texture-unit order (the order of kPropertyNames).
static std::array<const MaterialProperty*, kPropertyCount> unitProperties(const Material& m) {
    // The order here fixes each property's texture unit and bit in ProgramFeatures::maps. It must
    // match kPropertyNames, with normal last at index 10.
    return {&m.diffuse,   &m.specular,  &m.emission,  &m.transparent,        &m.reflective,
            &m.metalness, &m.roughness, &m.clearCoat, &m.clearCoatRoughness, &m.ambientOcclusion,
            &m.normal};
}

// A property is drawn from its image when it has one that holds pixels.
static bool sampled(const MaterialProperty& p) {
    // A property is sampled when it has an image that holds pixels.
    const QImage* image = p.image();
    return image && !image->isNull();
}

// Only the floor mirrors the scene, and only once its reflection has been drawn.
static float floorReflectivity(const DrawItem& item, bool reflectionReady) {
    // The geometry's floor settings must also be present. A negative reflectivity counts as none.
    return item.floor && reflectionReady && item.geometry->floor
               ? std::max(item.geometry->floor->reflectivity, 0.0f)
               : 0.0f;
}

// Uploads a material's hook arguments to the uniforms its program declared; a value the
// material does not give reads as zero.
static void setHookArguments(const MaterialProgram& program, const Material& m) {
    // Runs over the arguments the program declared, not the ones the material holds. A material
    // value that no program declares is never uploaded.
    for (const auto& argument : program.arguments) {
        auto it = m.shaderArguments.find(argument.name);
        const ShaderArgument value =
            it == m.shaderArguments.end() ? ShaderArgument(0.0f) : it->second;
        // std::visit dispatches on the type the variant holds: float, vec2 and vec3 each have
        // their own upload, and any other type is sent as a vec4.
        std::visit(
            [&](auto v) {
                using T = decltype(v);
                if constexpr (std::is_same_v<T, float>)
                    glUniform1f(argument.location, v);
                else if constexpr (std::is_same_v<T, glm::vec2>)
                    glUniform2fv(argument.location, 1, glm::value_ptr(v));
                else if constexpr (std::is_same_v<T, glm::vec3>)
                    glUniform3fv(argument.location, 1, glm::value_ptr(v));
                else
                    glUniform4fv(argument.location, 1, glm::value_ptr(v));
            },
            value);
    }
}

// Sets the uniforms that change per draw: transforms, opacity, material scalars, one texture unit
// per property, and hook arguments. For the depth variant only transforms, opacity and hook
// arguments are set, since that program carries nothing else.
void Renderer::Impl::setMaterial(const MaterialProgram& program, const DrawItem& item,
                                 bool reflectionReady) {
    const Material& m = *item.material;
    auto loc = [&](const char* name) { return program.at(name); };
    glUniformMatrix4fv(loc("posellaWorldFromLocal"), 1, GL_FALSE,
                       glm::value_ptr(item.worldFromLocal));
    // The inverse transpose of camera-from-local keeps normals perpendicular to surfaces under
    // non-uniform scale.
    const glm::mat3 normalMatrix =
        glm::inverseTranspose(glm::mat3(pass.cameraFromWorld * item.worldFromLocal));
    glUniformMatrix3fv(loc("cameraNormalFromLocal"), 1, GL_FALSE, glm::value_ptr(normalMatrix));
    glUniform1f(loc("posellaOpacity"), item.opacity);
    if (pass.variant == ProgramVariant::depth) {
        setHookArguments(program, m);
        return;
    }

    glUniform1f(loc("transparency"), std::clamp(m.transparency, 0.0f, 1.0f));
    // rgbZero is sent as 1 and every other mode as 0.
    glUniform1i(loc("transparencyMode"), m.transparencyMode == TransparencyMode::rgbZero ? 1 : 0);
    const QImage* transparentImage = m.transparent.image();
    // A mask image without alpha is read by its brightness, which is what a grey shadow or
    // fade image drawn into an RGB bitmap means.
    glUniform1i(loc("transparentLuminanceCoverage"),
                transparentImage && !transparentImage->hasAlphaChannel() &&
                        m.transparencyMode != TransparencyMode::rgbZero
                    ? 1
                    : 0);
    glUniform1f(loc("shininess"), m.shininess);
    glUniform1f(loc("fresnelExponent"), m.fresnelExponent);
    glUniform1i(loc("locksAmbientWithDiffuse"), m.locksAmbientWithDiffuse ? 1 : 0);
    glUniform1i(loc("reflectiveIsEnvironment"), m.reflective.hasImage() ? 1 : 0);
    glUniform1f(loc("floorReflectivity"), floorReflectivity(item, reflectionReady));

    const auto properties = unitProperties(m);
    for (int i = 0; i < kPropertyCount; ++i) {
        const MaterialProperty& p = *properties[size_t(i)];
        const auto& slot = program.properties[i];
        // Colour properties are sRGB; numeric ones (metalness onwards) are plain data.
        const bool colorProperty = i <= 4;
        // Property i always uses texture unit i and sampler unit i.
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        if (sampled(p)) {
            // A colour map is uploaded as sRGB, so sampling returns linear values. A data map is
            // uploaded as plain RGBA.
            glBindTexture(GL_TEXTURE_2D, texture(*p.image(), colorProperty));
            glBindSampler(GLuint(i), sampler(p));
            glUniform1f(slot.intensity, p.intensity);
        } else {
            // Without a map the unit gets the white texture and the default sampler. The value
            // then comes from the colour uniform.
            glBindTexture(GL_TEXTURE_2D, whiteTexture.get());
            glBindSampler(GLuint(i), 0);
            glm::vec4 c = p.color();
            // Only a plain colour is linearised here. Other contents are passed as their color()
            // returns them.
            if (colorProperty && std::holds_alternative<glm::vec4>(p.contents)) c = linear(c);
            // The normal property (index 10) sends its colour unscaled. The others have their RGB
            // premultiplied by intensity, while alpha stays unscaled.
            if (i == 10)
                glUniform4fv(slot.color, 1, glm::value_ptr(c));
            else
                glUniform4f(slot.color, c.r * p.intensity, c.g * p.intensity, c.b * p.intensity,
                            c.a);
        }
        // The normal property's intensity is sent whether or not it has a map.
        if (i == 10) glUniform1f(slot.intensity, p.intensity);
    }
    setHookArguments(program, m);
}

// Draws a list of items with one pass variant. Features shared by all items (light shapes,
// environment, fog) are built once. Each item then adds its own maps, clear coat and floor
// reflection, fetches the matching program, and sets depth, blend and cull state before drawing.
// Depth-variant programs get no features.
void Renderer::Impl::drawItems(const std::vector<const DrawItem*>& list, ProgramVariant variant,
                               bool transparentPass, bool reflectionReady, size_t* triangles,
                               bool cullAsShaded) {
    ProgramFeatures shared;
    if (variant != ProgramVariant::depth) {
        for (const LightItem& item : lights) {
            const Light& light = *item.light;
            LightShape shape;
            shape.type = light.type == LightType::directional ? 0
                         : light.type == LightType::omni      ? 1
                                                              : 2;
            // Only the main pass samples shadow maps; reflection programs are compiled with no
            // shadow slots.
            shape.shadowSlot = variant == ProgramVariant::main ? item.shadowSlot : -1;
            // Only omni and spot lights with a positive attenuation end distance fade.
            shape.attenuates = shape.type != 0 && light.attenuationEndDistance > 0;
            shared.lights.push_back(shape);
        }
        shared.environment = environment != nullptr;
        shared.fog = scene->fog.enabled();
    }
    for (const DrawItem* item : list) {
        const Material& m = *item->material;
        ProgramFeatures features = shared;
        if (variant != ProgramVariant::depth) {
            const auto properties = unitProperties(m);
            for (int i = 0; i < kPropertyCount; ++i)
                if (sampled(*properties[size_t(i)])) features.maps |= 1u << i;
            // Clear coat is compiled in when it has a map, or when its colour's red channel times
            // its intensity is positive.
            features.clearCoat =
                sampled(m.clearCoat) || m.clearCoat.color().r * m.clearCoat.intensity > 0;
            features.floorReflection = floorReflectivity(*item, reflectionReady) > 0;
        }
        const MaterialProgram* program =
            programs.get(m.shaderHooks, variant, m.lightingModel, features);
        // An item with no program is not drawn.
        if (!program) continue;
        useProgram(*program);
        setMaterial(*program, *item, reflectionReady);

        if (variant == ProgramVariant::depth) {
            // The pre-pass culls back faces exactly where the shading pass will. Shadow passes
            // (cullAsShaded false) draw both faces.
            if (cullAsShaded && !m.doubleSided) {
                glEnable(GL_CULL_FACE);
                glCullFace(GL_BACK);
            } else {
                glDisable(GL_CULL_FACE);
            }
        } else {
            // A material that ignores depth draws over everything already there.
            glDepthFunc(m.readsFromDepthBuffer ? GL_LEQUAL : GL_ALWAYS);
            // Pre-passed items already have their exact depth in the buffer, so the LEQUAL test
            // passes and writing it again is not needed. Transparent items never write depth.
            glDepthMask(m.writesToDepthBuffer && !transparentPass && !item->prepassed ? GL_TRUE
                                                                                      : GL_FALSE);
            if (transparentPass) {
                glEnable(GL_BLEND);
                glBlendEquation(GL_FUNC_ADD);
                switch (m.blendMode) {
                    case BlendMode::alpha:
                        // The source factor is ONE, so blended shader output is taken as
                        // premultiplied by alpha.
                        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                        break;
                    case BlendMode::add:
                        glBlendFunc(GL_ONE, GL_ONE);
                        break;
                    case BlendMode::subtract:
                        // Subtract keeps ONE, ONE but reverses the equation: destination minus
                        // source.
                        glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
                        glBlendFunc(GL_ONE, GL_ONE);
                        break;
                    case BlendMode::multiply:
                        glBlendFunc(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA);
                        break;
                    case BlendMode::screen:
                        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_COLOR);
                        break;
                    case BlendMode::replace:
                        glBlendFunc(GL_ONE, GL_ZERO);
                        break;
                    case BlendMode::max:
                        // Max sets only the equation; the factors carry over from earlier state,
                        // and GL_MAX does not apply them.
                        glBlendEquation(GL_MAX);
                        break;
                }
            } else {
                glDisable(GL_BLEND);
            }
        }

        const GpuMesh::Range& range = item->mesh->elements[item->element];
        glBindVertexArray(item->mesh->vertexArray.get());
        auto draw = [&] {
            glDrawElements(GL_TRIANGLES, GLsizei(range.count), GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(range.offset));
            ++stats.drawCalls;
            *triangles += range.count / 3;
        };
        if (variant == ProgramVariant::depth) {
            draw();
            // prepassTriangles counts only the pre-pass. Shadow draws also use the depth variant
            // but pass cullAsShaded false.
            if (cullAsShaded) stats.prepassTriangles += range.count / 3;
        } else if (m.doubleSided) {
            glDisable(GL_CULL_FACE);
            draw();
        } else if (transparentPass && m.transparencyMode == TransparencyMode::dualLayer) {
            // Back faces first, then front faces, so a closed shell layers correctly.
            glEnable(GL_CULL_FACE);
            // Each dual-layer item is drawn twice, so its triangles count twice in the totals and
            // in drawCalls.
            glCullFace(GL_FRONT);
            draw();
            glCullFace(GL_BACK);
            draw();
        } else {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            draw();
        }
    }
    // Unbinding keeps later buffer binds from changing the last mesh's vertex array.
    glBindVertexArray(0);
}

// Gives the first shadow-casting lights that are not omni lights a slot each, in gather order, up
// to kMaxShadowMaps. A slot's map is redrawn only when the hash of its size, projection and
// casters changes, or when the slot must be rebuilt. shadowMapsReused stays true only if no map
// was redrawn this frame.
void Renderer::Impl::renderShadows(const RenderOptions& options) {
    int slot = 0;
    stats.shadowMapsReused = true;
    for (LightItem& item : lights) {
        const Light& light = *item.light;
        // Omni lights never get a shadow map. Once both slots are taken, further casters get none.
        if (!light.castsShadow || light.type == LightType::omni || slot >= kMaxShadowMaps) continue;
        ShadowMap& map = shadowMaps[size_t(slot)];
        item.shadowSlot = slot++;

        // Map size is clamped to 64..min(maxTextureSize, 4096).
        const int size = std::clamp(light.shadowMapSize, 64, std::min(maxTextureSize, 4096));
        const glm::mat4 lightFromWorld = glm::inverse(item.worldFromLight);
        const float nearPlane = std::max(light.zNear, 1e-3f);
        // The far plane is kept at least 1 % beyond the near plane, so the projection never
        // collapses.
        const float farPlane = std::max(light.zFar, nearPlane * 1.01f);
        glm::mat4 clipFromLight;
        float texelWorld = 0;
        if (light.type == LightType::directional) {
            const float s = std::max(light.orthographicScale, 1e-3f);
            clipFromLight = glm::ortho(-s, s, -s, s, nearPlane, farPlane);
            // An orthographic box 2·s wide spread over size texels. With s = 10 and a 1024 map,
            // that is about 0.0195 world units per texel.
            texelWorld = 2 * s / float(size);
        } else {
            // A spot light's frustum is square and covers its full outer angle, clamped to
            // 1..170°.
            const float angle = glm::radians(std::clamp(light.spotOuterAngle, 1.0f, 170.0f));
            clipFromLight = glm::perspective(angle, 1.0f, nearPlane, farPlane);
            // Texel size per unit of distance from the light. For 60° and 1024 texels: 2·tan 30° /
            // 1024 ≈ 0.00113.
            texelWorld = 2 * std::tan(angle * 0.5f) / float(size);
        }
        const glm::mat4 clipFromWorld = clipFromLight * lightFromWorld;
        // bias scales by 0.5 and then shifts by 0.5, mapping clip coordinates −1..1 to the 0..1
        // range of texture coordinates and depth.
        const glm::mat4 bias = glm::translate(glm::mat4(1), glm::vec3(0.5f)) *
                               glm::scale(glm::mat4(1), glm::vec3(0.5f));

        std::vector<const DrawItem*> casters;
        Fnv1a hash;
        hash.add(size);
        hash.add(clipFromWorld);
        for (const DrawItem& d : items) {
            // Items that don't cast shadows and floors are left out, as are those outside the
            // light's frustum.
            if (!d.castsShadow || d.floor) continue;
            if (boxOutside(clipFromWorld, d.worldBox)) continue;
            casters.push_back(&d);
            hash.add(d.geometry->id());
            hash.add(d.geometry->revision());
            hash.add(d.element);
            hash.add(d.worldFromLocal);
            const std::string& hook = d.material->shaderHooks.geometry;
            // The geometry hook's text is hashed, so changing it redraws the map.
            hash.bytes(hook.data(), hook.size());
            // A geometry hook may animate with time.
            if (!d.material->shaderHooks.geometry.empty()) hash.add(options.timeSeconds);
        }
        // Either the hash matches, or keepShadowMaps is set and the slot already holds a map of
        // this size. A kept map may then be stale.
        if (map.size == size && (map.key == hash.value || (options.keepShadowMaps && map.key != 0)))
            continue;  // a kept map goes on with the projection it was drawn with
        stats.shadowMapsReused = false;
        map.texelWorld = texelWorld;
        map.shadowFromWorld = bias * clipFromWorld;

        // The texture and framebuffer are recreated only when the size changes.
        if (map.size != size) {
            map.depth = gl::makeTexture2D(GL_DEPTH_COMPONENT24, size, size);
            glBindTexture(GL_TEXTURE_2D, map.depth.get());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
            // With a border depth of 1 and LEQUAL comparison, a lookup outside the map passes the
            // comparison.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
            const float border[4] = {1, 1, 1, 1};
            glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
            map.framebuffer = gl::makeFramebuffer();
            glBindFramebuffer(GL_FRAMEBUFFER, map.framebuffer.get());
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                                   map.depth.get(), 0);
            glDrawBuffer(GL_NONE);
            glReadBuffer(GL_NONE);
            map.size = size;
        }
        map.key = hash.value;

        glBindFramebuffer(GL_FRAMEBUFFER, map.framebuffer.get());
        glViewport(0, 0, size, size);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_POLYGON_OFFSET_FILL);
        // Polygon offset pushes caster depths back by a slope-scaled amount, keeping surfaces from
        // shadowing themselves.
        glPolygonOffset(1.5f, 3.0f);
        // The light acts as the camera for this pass, with a fresh stamp, so programs get its
        // matrices.
        pass = PassState{};
        pass.stamp = ++passStamp;
        pass.variant = ProgramVariant::depth;
        pass.cameraFromWorld = lightFromWorld;
        pass.clipFromCamera = clipFromLight;
        pass.time = float(options.timeSeconds);
        drawItems(casters, ProgramVariant::depth, false, false, &stats.shadowTriangles);
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    // Slots left unused this frame are marked empty.
    for (int i = slot; i < kMaxShadowMaps; ++i) shadowMaps[size_t(i)].key = 0;
}

// Draws the scene mirrored in the floor into the half-resolution reflection target. The floor's
// local +y, taken through its transform, is the plane normal, and the plane is n·p + d = 0 through
// the floor's origin. Returns false only when the floor does not reflect; otherwise the target is
// cleared and the result counts as ready even when nothing is drawn.
bool Renderer::Impl::renderReflection(const DrawItem& floorItem, const RenderOptions& options) {
    const FloorReflection& settings = *floorItem.geometry->floor;
    if (settings.reflectivity <= 0) return false;
    const glm::vec3 point = glm::vec3(floorItem.worldFromLocal[3]);
    // Normals go through the inverse transpose, so a scaled floor keeps a true normal.
    const glm::vec3 normal = glm::normalize(
        glm::vec3(glm::inverseTranspose(glm::mat3(floorItem.worldFromLocal)) * glm::vec3(0, 1, 0)));
    const float d = -glm::dot(normal, point);
    // Mirror about the floor plane.
    glm::mat4 mirror(1);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) mirror[c][r] -= 2 * normal[c] * normal[r];
    mirror[3] = glm::vec4(-2 * d * normal, 1);

    // The mirror is applied in world space before the real camera's view transform.
    const glm::mat4 cameraFromWorld = this->cameraFromWorld * mirror;
    const glm::mat4 clipFromWorld = clipFromCamera * cameraFromWorld;
    std::vector<const DrawItem*> list;
    for (const DrawItem& item : items) {
        if (item.floor) continue;
        // Only what stands above the floor and within the fade distance can show in it.
        const float top =
            std::max(glm::dot(normal, item.worldBox.min), glm::dot(normal, item.worldBox.max)) + d;
        // An item whose highest point is below the plane cannot appear above it in the mirror.
        if (top < 0) continue;
        if (settings.reflectionFalloffEnd > settings.reflectionFalloffStart) {
            const float bottom =
                std::min(glm::dot(normal, item.worldBox.min), glm::dot(normal, item.worldBox.max)) +
                d;
            // The distance cull applies only when the falloff range is valid (end > start).
            if (bottom > settings.reflectionFalloffEnd) continue;
        }
        if (boxOutside(clipFromWorld, item.worldBox)) continue;
        list.push_back(&item);
    }
    // Opaque items come before transparent ones, then rendering order. stable_sort keeps tree
    // order among equals.
    std::stable_sort(list.begin(), list.end(), [](const DrawItem* a, const DrawItem* b) {
        if (a->transparent != b->transparent) return !a->transparent;
        return a->order < b->order;
    });

    Targets& t = targets;
    glBindFramebuffer(GL_FRAMEBUFFER, t.reflection.get());
    glViewport(0, 0, t.reflectionWidth, t.reflectionHeight);
    glClearColor(0, 0, 0, 0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // An empty list still leaves a cleared target, which reads as transparent black.
    if (list.empty()) return true;

    pass = PassState{};
    pass.stamp = ++passStamp;
    pass.variant = ProgramVariant::reflection;
    pass.cameraFromWorld = cameraFromWorld;
    pass.clipFromCamera = clipFromCamera;
    // The rotation comes from the real camera, not the mirrored one.
    pass.worldFromCameraRotation = glm::mat3(glm::inverse(this->cameraFromWorld));
    // The clip plane is the floor plane shifted by 1e-4.
    pass.clipPlane = glm::vec4(normal, d - 1e-4f);
    pass.reflectionPlane = glm::vec4(normal, d);
    pass.reflectionFalloff =
        glm::vec2(settings.reflectionFalloffStart, settings.reflectionFalloffEnd);
    pass.viewport = glm::vec2(t.reflectionWidth, t.reflectionHeight);
    pass.time = float(options.timeSeconds);
    // Mirroring flips the winding of every triangle.
    glFrontFace(GL_CW);
    glEnable(GL_CLIP_DISTANCE0);
    glEnable(GL_DEPTH_TEST);
    // The list is sorted with opaque items first, so the first transparent item splits it into two
    // passes.
    const auto split =
        std::find_if(list.begin(), list.end(), [](const DrawItem* i) { return i->transparent; });
    drawItems({list.begin(), split}, ProgramVariant::reflection, false, false,
              &stats.reflectionTriangles);
    drawItems({split, list.end()}, ProgramVariant::reflection, true, false,
              &stats.reflectionTriangles);
    glDisable(GL_CLIP_DISTANCE0);
    glFrontFace(GL_CCW);
    glDisable(GL_BLEND);
    return true;
}

// Builds the 3-D grading table that maps linear scene colour to display values. It is rebuilt only
// when HDR, contrast or saturation change.
void Renderer::Impl::ensureGrade(const Camera& cam) {
    Fnv1a hash;
    hash.add(cam.wantsHDR);
    hash.add(cam.contrast);
    hash.add(cam.saturation);
    if (grade && hash.value == gradeKey) return;
    gradeKey = hash.value;
    // 48³ entries × 3 channels = 331,776 floats.
    std::vector<float> table(size_t(kGradeSize) * kGradeSize * kGradeSize * 3);
    auto filmic = [](float x) {
        // Narkowicz's fit of the ACES film curve: a soft toe and a long highlight shoulder.
        return std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f,
                          1.0f);
    };
    // contrast × 2, clamped to ±1, is how far each channel moves toward or away from an S-curve.
    const float amount = std::clamp(cam.contrast * 2.0f, -1.0f, 1.0f);
    size_t at = 0;
    // Red runs fastest and blue slowest, matching the x, y, z order glTexImage3D expects.
    for (int b = 0; b < kGradeSize; ++b)
        for (int g = 0; g < kGradeSize; ++g)
            for (int r = 0; r < kGradeSize; ++r) {
                glm::vec3 x;
                const int index[3] = {r, g, b};
                for (int c = 0; c < 3; ++c)
                    x[c] = std::exp2(kGradeLogMin +
                                     kGradeLogSpan * float(index[c]) / float(kGradeSize - 1));
                glm::vec3 y;
                for (int c = 0; c < 3; ++c)
                    y[c] = cam.wantsHDR ? filmic(x[c]) : std::min(x[c], 1.0f);
                // Rec. 709 luma weights.
                const float luma = glm::dot(y, glm::vec3(0.2126f, 0.7152f, 0.0722f));
                // Saturation mixes each channel toward or away from its luma. Values above 1 push
                // channels apart, and negative results are clamped to 0.
                y = glm::max(glm::mix(glm::vec3(luma), y, cam.saturation), glm::vec3(0));
                for (int c = 0; c < 3; ++c) {
                    float s = linearToSrgb(y[c]);
                    // curve is smoothstep of the encoded value. For s = 0.25, curve = 0.156, and
                    // amount 0.5 gives 0.25 + 0.5 × (0.156 − 0.25) ≈ 0.203, which darkens shadows.
                    // A negative amount moves s away from the curve.
                    const float curve = s * s * (3 - 2 * s);
                    s = std::clamp(s + amount * (curve - s), 0.0f, 1.0f);
                    table[at++] = s;
                }
            }
    grade = gl::makeTexture();
    glBindTexture(GL_TEXTURE_3D, grade.get());
    // Float storage keeps fine steps between entries. Linear filtering interpolates between
    // lattice points, and edge clamping pins colours outside 2^-12..16 to the table's ends.
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB16F, kGradeSize, kGradeSize, kGradeSize, 0, GL_RGB,
                 GL_FLOAT, table.data());
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);
}

Renderer::Renderer(GLContext& context) : impl_(std::make_unique<Impl>()), context_(context) {
    impl_->init();
}

// impl_ is reset while current exists, so every GL object is released inside that scope.
Renderer::~Renderer() {
    CurrentContext current(context_);
    impl_.reset();
}

const RenderStats& Renderer::lastStats() const {
    return impl_->stats;
}
int Renderer::maxSamples() const {
    return impl_->maxSamples;
}
std::string Renderer::description() const {
    return impl_->description;
}
// An initialisation failure is reported ahead of any per-frame one.
std::optional<std::string> Renderer::lastFailure() const {
    const Impl& r = *impl_;
    if (!r.initFailure.empty()) return r.initFailure;
    if (!r.frameFailure.empty()) return r.frameFailure;
    return std::nullopt;
}

// Drops every mesh and texture not used in the latest frame, unlike evictStale's grace period.
void Renderer::trimCaches() {
    Impl& r = *impl_;
    std::erase_if(r.meshes, [&](const auto& m) { return m.second.lastFrame < r.frame; });
    std::erase_if(r.textures, [&](const auto& t) { return t.second.lastFrame < r.frame; });
}

// Where a post-processing program's uniform is.
GLint uniform(const gl::Program& p, const char* name) {
    return glGetUniformLocation(p.get(), name);
}

// Starts a frame: advances the frame counter, resets the statistics, builds the camera matrices,
// gathers items and lights, and makes sure the environment and targets exist. Returns false when
// the targets are unusable, leaving scene null. Everything render() runs afterwards depends on
// this having returned true.
bool Renderer::Impl::beginFrame(const Scene& scene, const Node& pointOfView, Frame& f) {
    const int width = f.width, height = f.height;
    ++frame;
    stats = RenderStats{};
    this->scene = &scene;
    items.clear();
    lights.clear();
    // A point of view without a camera uses default camera settings.
    camera = pointOfView.camera ? *pointOfView.camera : Camera{};
    // The requested sample count is clamped to 1..maxSamples.
    f.samples = std::clamp(f.options.samples, 1, std::max(maxSamples, 1));
    // render() has already rejected zero or negative sizes, so the division is defined.
    f.aspect = float(width) / float(height);
    const int samples = f.samples;
    cameraFromWorld = glm::inverse(rigidWorldFromLocal(pointOfView));
    clipFromCamera = camera.clipFromCamera(f.aspect);
    f.clipFromWorld = clipFromCamera * cameraFromWorld;

    size_t sequence = 0;
    gather(scene.rootNode(), 1.0f, sequence);
    ensureEnvironment();
    ensureTargets(width, height, samples);
    if (samples > 1 && (!targets.farthestSample || !targets.reconstruct)) {
        // Made again next frame, so the programs are tried again.
        targets = Targets();
        this->scene = nullptr;
        return false;
    }
    // Leaves the framebuffer it checked bound.
    auto complete = [](const gl::Framebuffer& framebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    };
    if (!complete(targets.scene) || (samples > 1 && !complete(targets.msaa))) {
        // Out of memory for targets of this size: say so instead of reading back garbage.
        trace("[render] cannot make render targets of " + std::to_string(width) + " x " +
              std::to_string(height) + " with " + std::to_string(samples) + " samples");
        targets = Targets();
        this->scene = nullptr;
        return false;
    }
    return true;
}

// Picks the first floor item in gather order whose box is in view, then chooses between
// screen-space and planar reflection.
void Renderer::Impl::reflectFloor(Frame& f) {
    // The floor reflection; screen-space reflection takes its place when switched on.
    for (const DrawItem& item : items)
        if (item.floor && !boxOutside(f.clipFromWorld, item.worldBox)) {
            f.floorItem = &item;
            break;
        }
    f.ssrOn = camera.screenSpaceReflectionsEnabled && f.floorItem;
    // The && chain stops early, so the planar reflection is drawn only with a visible floor,
    // screen-space reflection off, and the floorReflection option on.
    f.reflectionReady = f.floorItem && !f.ssrOn && f.options.floorReflection &&
                        renderReflection(*f.floorItem, f.options);
}

// Culls items to the view, measures their depth, and sorts them into the opaque and transparent
// lists that the shading passes draw. It also collects the opaque items the depth pre-pass will
// lay down.
void Renderer::Impl::sortItems(Frame& f) {
    // Main pass: shaded once per pixel into the scene target.
    std::vector<const DrawItem*>& opaque = f.opaque;
    std::vector<const DrawItem*>& transparent = f.transparent;
    for (DrawItem& item : items) {
        if (boxOutside(f.clipFromWorld, item.worldBox)) continue;
        const glm::vec3 center = item.worldBox.center();
        // The camera looks down −z, so negating z gives a positive distance in front of the
        // camera.
        item.depth = -(cameraFromWorld * glm::vec4(center, 1)).z;
        // With multisampling the depth buffer is seeded from the samples instead, and the
        // shading pass keeps writing depth so that the nearest surface wins each pixel.
        item.prepassed = f.samples == 1 && f.options.depthPrepass && !item.transparent &&
                         item.material->writesToDepthBuffer && item.material->readsFromDepthBuffer;
        (item.transparent ? transparent : opaque).push_back(&item);
    }
    // Opaque: by rendering order, lit before constant, then front to back so that hidden
    // fragments fail the depth test before they are shaded.
    std::stable_sort(opaque.begin(), opaque.end(), [](const DrawItem* a, const DrawItem* b) {
        if (a->order != b->order) return a->order < b->order;
        const bool ac = a->material->lightingModel == LightingModel::constant;
        const bool bc = b->material->lightingModel == LightingModel::constant;
        // When only b is constant, a (lit) goes first; when only a is constant, b goes first.
        if (ac != bc) return bc;
        return a->depth < b->depth;
    });
    // Transparent: by rendering order only; equal orders keep the order of the tree.
    std::stable_sort(transparent.begin(), transparent.end(),
                     [](const DrawItem* a, const DrawItem* b) { return a->order < b->order; });

    // The pre-pass list keeps the opaque order, so pre-pass depths also go front to back.
    for (const DrawItem* item : opaque)
        if (item->prepassed) f.prepass.push_back(item);
}

// Draws depth only for the given items, from the main camera, culling faces as the shading pass
// will. Colour writes are off for the draw and back on afterwards. Its triangles go to
// prepassTriangles, not to the frame's submitted count.
void Renderer::Impl::depthPass(Frame& f, const std::vector<const DrawItem*>& list) {
    pass = PassState{};
    pass.stamp = ++passStamp;
    pass.variant = ProgramVariant::depth;
    pass.cameraFromWorld = cameraFromWorld;
    pass.clipFromCamera = clipFromCamera;
    pass.time = float(f.options.timeSeconds);
    glEnable(GL_DEPTH_TEST);
    // LESS rather than LEQUAL: the nearest surface wins, and equal depths keep the first one
    // written.
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    size_t ignored = 0;
    drawItems(list, ProgramVariant::depth, false, false, &ignored, true);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Multisampling keeps the depth of every sample; the colour of each sample is found from
// the shaded pixels afterwards. A software rasteriser shades multisampled fragments once
// per sample and cannot skip hidden ones, which made the shading pass several times dearer
// than the whole rest of the frame.
void Renderer::Impl::seedSampleDepths(Frame& f) {
    const int width = f.width, height = f.height;
    Targets& t = targets;
    glBindFramebuffer(GL_FRAMEBUFFER, t.msaa.get());
    glViewport(0, 0, width, height);
    glDepthMask(GL_TRUE);
    // The multisample depth starts cleared each frame before the opaque items are drawn into it.
    glClear(GL_DEPTH_BUFFER_BIT);
    std::vector<const DrawItem*> covering;
    for (const DrawItem* item : f.opaque)
        if (item->material->writesToDepthBuffer) covering.push_back(item);
    depthPass(f, covering);
}

// Binds and clears the scene target, then binds the frame-wide textures the shading programs read
// at fixed units: environment, DFG table, shadow maps and reflection.
void Renderer::Impl::clearSceneTarget(Frame& f) {
    const int width = f.width, height = f.height;
    Targets& t = targets;
    glBindFramebuffer(GL_FRAMEBUFFER, t.scene.get());
    glViewport(0, 0, width, height);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    const Background& background = scene->background;
    glm::vec4 clear(0);
    if (auto color = std::get_if<glm::vec4>(&background.contents)) {
        // A colour background is linearised and premultiplied. (1, 0, 0, 0.5) clears to (0.5, 0,
        // 0, 0.5). Any other background clears to transparent black.
        const glm::vec4 c = linear(*color);
        clear = glm::vec4(glm::vec3(c) * c.a, c.a);
    }
    glClearColor(clear.r, clear.g, clear.b, clear.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glActiveTexture(GL_TEXTURE0 + kUnitEnvironmentSpecular);
    glBindTexture(GL_TEXTURE_CUBE_MAP,
                  environment ? environment->specularCube.get() : blackCube.get());
    glActiveTexture(GL_TEXTURE0 + kUnitDfg);
    glBindTexture(GL_TEXTURE_2D, dfg.get());
    for (int i = 0; i < kMaxShadowMaps; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + kUnitShadow0 + i));
        const ShadowMap& map = shadowMaps[size_t(i)];
        // An empty slot, or one never given a texture, gets the dummy depth map.
        glBindTexture(GL_TEXTURE_2D, map.key && map.depth ? map.depth.get() : dummyShadow.get());
    }
    glActiveTexture(GL_TEXTURE0 + kUnitReflection);
    glBindTexture(GL_TEXTURE_2D, t.reflectionColor.get());
    // Seamless filtering stops visible seams between cube faces at rough mip levels.
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
}

// Draws an image background as a full-screen pass with depth testing off, before any geometry.
void Renderer::Impl::drawBackground(Frame& f) {
    if (auto image = std::get_if<QImage>(&scene->background.contents); image && !image->isNull()) {
        // Environment-mapped background, drawn from the same image when it is the lighting
        // environment's, else uploaded like any texture.
        glUseProgram(background.get());
        const GLuint p = background.get();
        glActiveTexture(GL_TEXTURE0);
        glBindSampler(0, 0);
        // When the background is the lighting environment's own image, its existing
        // equirectangular texture is reused instead of uploading a second copy.
        if (environment && image->cacheKey() == environment->imageKey)
            glBindTexture(GL_TEXTURE_2D, environment->equirect.get());
        else
            glBindTexture(GL_TEXTURE_2D, texture(*image, true));
        glUniform1i(glGetUniformLocation(p, "image"), 0);
        glUniform1i(glGetUniformLocation(p, "mode"), 1);
        glUniform1f(glGetUniformLocation(p, "intensity"), 1.0f);
        // Vertical half-angle tangent, widened by the aspect for the horizontal one.
        const float tanY = std::tan(camera.fieldOfViewY() * 0.5f);
        glUniform2f(glGetUniformLocation(p, "tanHalfFov"), tanY * f.aspect, tanY);
        const glm::mat3 rotation = glm::mat3(glm::inverse(cameraFromWorld));
        glUniformMatrix3fv(glGetUniformLocation(p, "worldFromCameraRotation"), 1, GL_FALSE,
                           glm::value_ptr(rotation));
        glDisable(GL_DEPTH_TEST);
        glBindVertexArray(emptyVertexArray.get());
        drawFullscreen();
        glBindVertexArray(0);
    }
}

// Fills the scene depth before shading. With multisampling a full-screen pass writes each pixel's
// farthest sample depth; otherwise the pre-pass items are drawn with depth only. With one sample
// and nothing pre-passed, the depth stays cleared.
void Renderer::Impl::layDepth(Frame& f) {
    Targets& t = targets;
    // Depth pre-pass: lay down the nearest opaque depth with a trivial fragment shader, so that
    // the expensive shading below runs only where a surface is finally seen. Software
    // rasterisers shade in blocks, and dense thin geometry would otherwise shade each block
    // several times over. With multisampling the samples' depths are already known: each
    // pixel starts at the depth of its farthest sample, which stops every surface hidden at all
    // of its samples without drawing the geometry a third time; the surfaces that pass are the
    // ones seen somewhere in the pixel, and the nearest of them wins by the depth test.
    if (f.samples > 1) {
        glUseProgram(t.farthestSample.get());
        const GLuint p = t.farthestSample.get();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, t.msaaDepth.get());
        glUniform1i(glGetUniformLocation(p, "sampleDepth"), 0);
        glEnable(GL_DEPTH_TEST);
        // ALWAYS, so every pixel takes the shader's value regardless of the cleared depth.
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_TRUE);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glBindVertexArray(emptyVertexArray.get());
        drawFullscreen();
        glBindVertexArray(0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The multisample texture is unbound from unit 0 so it does not linger there for the
        // shading pass.
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    } else if (!f.prepass.empty()) {
        depthPass(f, f.prepass);
    }
}

// Shades the opaque list into the scene target with the main variant. It starts a fresh pass stamp
// so every program picks up this camera's uniforms, then resets blend, depth mask, culling and
// samplers.
void Renderer::Impl::shadeOpaque(Frame& f) {
    const int width = f.width, height = f.height;
    Targets& t = targets;
    pass = PassState{};
    pass.stamp = ++passStamp;
    pass.variant = ProgramVariant::main;
    pass.cameraFromWorld = cameraFromWorld;
    pass.clipFromCamera = clipFromCamera;
    pass.worldFromCameraRotation = glm::mat3(glm::inverse(cameraFromWorld));
    pass.viewport = glm::vec2(width, height);
    pass.time = float(f.options.timeSeconds);
    glEnable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, t.scene.get());
    glViewport(0, 0, width, height);
    drawItems(f.opaque, ProgramVariant::main, false, f.reflectionReady, &stats.trianglesSubmitted);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    // Material samplers on units 0–10 are unbound, so later passes sample their textures with each
    // texture's own parameters.
    for (int i = 0; i < kPropertyCount; ++i) glBindSampler(GLuint(i), 0);
}

// Rebuilds anti-aliased colour from the single shaded colour and depth plus the multisample
// depths. It writes into the work target, swaps that in as the scene colour, and leaves the scene
// framebuffer bound with depth testing on for the transparent pass.
void Renderer::Impl::reconstructSamples(Frame&) {
    Targets& t = targets;
    glDisable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, t.work.framebuffer.get());
    glUseProgram(t.reconstruct.get());
    const GLuint p = t.reconstruct.get();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t.sceneColor.get());
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, t.sceneDepth.get());
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, t.msaaDepth.get());
    glUniform1i(glGetUniformLocation(p, "colorMap"), 0);
    glUniform1i(glGetUniformLocation(p, "depthMap"), 1);
    glUniform1i(glGetUniformLocation(p, "sampleDepth"), 2);
    // Camera distance −z/w of the unprojected point (0, 0, 2d − 1, 1) written as one
    // fraction in the window depth d.
    const glm::mat4 m = glm::inverse(clipFromCamera);
    // From the inverse projection, distance = (a·d + b) / (c·d + e), where d is the window depth.
    glUniform4f(glGetUniformLocation(p, "depthToDistance"), -2 * m[2][2], m[2][2] - m[3][2],
                2 * m[2][3], m[3][3] - m[2][3]);
    glBindVertexArray(emptyVertexArray.get());
    drawFullscreen();
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    // After the swap, the reconstructed picture is the scene colour and keeps the scene depth.
    swapSceneWithWork();
    glBindFramebuffer(GL_FRAMEBUFFER, t.scene.get());
    glEnable(GL_DEPTH_TEST);
}

// Blends the transparent list over the scene with depth writes off. It relies on the scene
// framebuffer, viewport and depth test left by the opaque passes, and resets state afterwards as
// shadeOpaque does.
void Renderer::Impl::shadeTransparent(Frame& f) {
    drawItems(f.transparent, ProgramVariant::main, true, f.reflectionReady,
              &stats.trianglesSubmitted);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    for (int i = 0; i < kPropertyCount; ++i) glBindSampler(GLuint(i), 0);
}

// Adds reflections of the scene in the floor by tracing f.current and scene depth in screen space,
// then swaps the result in. Requires f.floorItem, which ssrOn guarantees.
void Renderer::Impl::screenSpaceReflection(Frame& f) {
    const int width = f.width, height = f.height;
    Targets& t = targets;
    glBindFramebuffer(GL_FRAMEBUFFER, t.work.framebuffer.get());
    glViewport(0, 0, width, height);
    glUseProgram(ssr.get());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, f.current);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, t.sceneDepth.get());
    glUniform1i(uniform(ssr, "colorMap"), 0);
    glUniform1i(uniform(ssr, "depthMap"), 1);
    glUniformMatrix4fv(uniform(ssr, "clipFromCamera"), 1, GL_FALSE, glm::value_ptr(clipFromCamera));
    const glm::mat4 cameraFromClip = glm::inverse(clipFromCamera);
    glUniformMatrix4fv(uniform(ssr, "cameraFromClip"), 1, GL_FALSE, glm::value_ptr(cameraFromClip));
    const glm::vec3 point = glm::vec3(f.floorItem->worldFromLocal[3]);
    const glm::vec3 normal = glm::normalize(
        glm::inverseTranspose(glm::mat3(f.floorItem->worldFromLocal)) * glm::vec3(0, 1, 0));
    const glm::vec3 cameraNormal = glm::normalize(glm::mat3(cameraFromWorld) * normal);
    const glm::vec3 cameraPoint = glm::vec3(cameraFromWorld * glm::vec4(point, 1));
    // Plane in camera space as (n, −n·p), so n·x + w = 0 for points on the floor.
    glUniform4f(uniform(ssr, "cameraFloorPlane"), cameraNormal.x, cameraNormal.y, cameraNormal.z,
                -glm::dot(cameraNormal, cameraPoint));
    // Screen-space reflection is sharper and fuller than the faint planar one; it takes at
    // least a clear-lacquer strength so the switch shows.
    glUniform1f(uniform(ssr, "strength"),
                std::max(f.floorItem->geometry->floor->reflectivity, 0.08f));
    glUniform1f(uniform(ssr, "maxDistance"),
                std::max(camera.screenSpaceReflectionMaximumDistance, 0.01f));
    // Ray steps are clamped to 4..64.
    glUniform1i(uniform(ssr, "steps"), std::clamp(camera.screenSpaceReflectionSampleCount, 4, 64));
    drawFullscreen();
    swapSceneWithWork();
    f.current = t.sceneColor.get();
}

// Binds the blurred picture and the circle-of-confusion map to units unit and unit + 1 and points
// the program's samplers at them.
void Renderer::Impl::bindFocusMaps(const gl::Program& program, int unit) {
    Targets& t = targets;
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, t.dofBlur.color.get());
    glActiveTexture(GLenum(GL_TEXTURE0 + unit + 1));
    glBindTexture(GL_TEXTURE_2D, t.dofCoc.get());
    glUniform1i(uniform(program, "blurMap"), unit);
    glUniform1i(uniform(program, "cocMap"), unit + 1);
}

// The depth of field blurs a half-resolution copy of the picture by each pixel's circle of
// confusion; the later passes blend it with the sharp picture.
void Renderer::Impl::depthOfField(Frame& f) {
    const int width = f.width, height = f.height;
    Targets& t = targets;
    const int halfW = std::max(1, width / 2), halfH = std::max(1, height / 2);
    const bool depthOfField = camera.wantsDepthOfField && camera.fStop > 0;
    const float focalMm = std::max(camera.focalLength, 1.0f);
    const float focusM = std::max(camera.focusDistance, camera.zNear);
    // Focus is kept at least 1 % beyond the focal length, so S − f stays positive.
    const float focusMm = std::max(focusM * 1000.0f, focalMm * 1.01f);
    // Circle of confusion on the sensor: f² / (N (S − f)) × (z − S) / z, in half-resolution
    // pixels.
    const float cocScale = focalMm * focalMm / (camera.fStop * (focusMm - focalMm)) /
                           std::max(camera.sensorHeight, 1.0f) * float(halfH);
    // Blur beyond about 3 % of the picture's height reads as a smear, not as depth.
    const float maxRadius = std::max(2.0f, float(halfH) * 0.03f);

    // Everything above is computed even when depth of field is off; the return comes only here.
    if (!depthOfField) return;
    glBindFramebuffer(GL_FRAMEBUFFER, t.dofPrepare.get());
    glViewport(0, 0, halfW, halfH);
    glUseProgram(dofPrepare.get());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, f.current);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, t.sceneDepth.get());
    glUniform1i(uniform(dofPrepare, "colorMap"), 0);
    glUniform1i(uniform(dofPrepare, "depthMap"), 1);
    glUniform2f(uniform(dofPrepare, "texel"), 1.0f / float(width), 1.0f / float(height));
    glUniform2f(uniform(dofPrepare, "depthParams"), std::max(camera.zNear, 1e-5f),
                std::max(camera.zFar, camera.zNear * 1.001f));
    glUniform3f(uniform(dofPrepare, "lens"), focusM, cocScale, maxRadius);
    drawFullscreen();

    // The largest blur in this frame: the gather reaches no further and spends its taps
    // where they count, and below half a pixel everywhere the composite would keep every
    // pixel sharp anyway.
    std::vector<float> cocs(size_t(halfW) * size_t(halfH));
    glBindTexture(GL_TEXTURE_2D, t.dofCoc.get());
    // Blocks until the prepare pass is done and copies every half-resolution circle of confusion
    // to the CPU, every frame depth of field is on.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, cocs.data());
    float largest = 0;
    for (float c : cocs) largest = std::max(largest, std::abs(c));
    // One pixel of headroom beyond the largest circle, never past maxRadius.
    const float reach = std::min(maxRadius, largest + 1.0f);
    // Ring count scales with reach relative to maxRadius. With maxRadius 16.2: a largest circle of
    // 4 gives reach 5 and 1 ring (8 taps); a reach of 16.2 gives 3 rings (48 taps).
    const int rings = std::clamp(int(std::ceil(3.0f * reach / maxRadius)), 1, 3);
    // Below half a pixel the gather is skipped and f.blurred stays false, so later passes use the
    // sharp picture alone.
    if (largest >= 0.5f) {
        glBindFramebuffer(GL_FRAMEBUFFER, t.dofBlur.framebuffer.get());
        glUseProgram(dofGather.get());
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, t.dofColor.get());
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, t.dofCoc.get());
        glUniform1i(uniform(dofGather, "colorMap"), 0);
        glUniform1i(uniform(dofGather, "cocMap"), 1);
        glUniform2f(uniform(dofGather, "texel"), 1.0f / float(halfW), 1.0f / float(halfH));
        const std::vector<glm::vec3> taps = apertureTaps(rings, reach, camera.apertureBladeCount);
        glUniform3fv(uniform(dofGather, "taps"), GLsizei(taps.size()),
                     glm::value_ptr(taps.front()));
        glUniform1i(uniform(dofGather, "tapCount"), GLint(taps.size()));
        drawFullscreen();
        // The bloom and the final pass blend the sharp and blurred pictures.
        f.blurred = true;
    }
}

// Sets the frame's exposure (2^exposureOffset with HDR, else 1), which the final pass also uses.
// With bloom on, it prefilters bright parts into the first level, downsamples along the chain, and
// adds each level back into the one above.
void Renderer::Impl::bloomPass(Frame& f) {
    const int width = f.width, height = f.height;
    Targets& t = targets;
    f.exposure = camera.wantsHDR ? std::exp2(camera.exposureOffset) : 1.0f;
    f.bloomOn = camera.wantsHDR && camera.bloomIntensity > 0;
    if (!f.bloomOn) return;
    // The chain reaches about as far as the blur radius, which is given for a 1000-pixel
    // image and scales with the image so that supersampling keeps the look.
    const float radius = std::max(camera.bloomBlurRadius, 0.5f) * float(height) / 1000.0f;
    // Level count is ceil(log2(radius)), clamped to 1..8, with radius at least 2. A radius of 50
    // at 1080 rows gives 54 pixels, log2 ≈ 5.75, so 6 levels.
    const int levels = std::clamp(int(std::ceil(std::log2(std::max(radius, 2.0f)))), 1, 8);
    // The chain is rebuilt only when its level count changes. A size change already empties it
    // through ensureTargets.
    if (int(t.bloom.size()) != levels) {
        t.bloom.clear();
        for (int i = 0; i < levels; ++i)
            t.bloom.push_back(makeColorTarget(GL_RGBA16F, std::max(1, width >> (i + 1)),
                                              std::max(1, height >> (i + 1))));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, t.bloom[0].framebuffer.get());
    glViewport(0, 0, t.bloom[0].width, t.bloom[0].height);
    // Built on first use for each depth-of-field case. A failed link leaves it empty and is
    // retried next frame.
    gl::Program& prefilter = bloomPrefilters[f.blurred ? 1 : 0];
    if (!prefilter)
        prefilter = linkPost(shaders::bloomPrefilterFragment,
                             f.blurred ? "#define DOF 1\n" : "#define DOF 0\n");
    glUseProgram(prefilter.get());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, f.current);
    glUniform1i(uniform(prefilter, "colorMap"), 0);
    if (f.blurred) {
        bindFocusMaps(prefilter, 1);
        // Unit 0 is made active again so the downsample loop rebinds its source there.
        glActiveTexture(GL_TEXTURE0);
    }
    const float threshold = std::max(camera.bloomThreshold, 0.0f);
    const float knee = std::max(threshold * 0.5f, 1e-4f);
    // Soft-threshold constants: threshold, threshold − knee, 2·knee, 0.25/knee. A threshold of 1
    // gives (1, 0.5, 1, 0.5); a threshold of 0 uses a knee of 1e-4.
    glUniform4f(uniform(prefilter, "knee"), threshold, threshold - knee, 2 * knee, 0.25f / knee);
    glUniform1f(uniform(prefilter, "exposure"), f.exposure);
    drawFullscreen();
    glUseProgram(bloomDownsample.get());
    glUniform1i(uniform(bloomDownsample, "source"), 0);
    // Each level reads the one above it, with texel sizes taken from the source level.
    for (int i = 1; i < levels; ++i) {
        glBindFramebuffer(GL_FRAMEBUFFER, t.bloom[size_t(i)].framebuffer.get());
        glViewport(0, 0, t.bloom[size_t(i)].width, t.bloom[size_t(i)].height);
        glBindTexture(GL_TEXTURE_2D, t.bloom[size_t(i - 1)].color.get());
        glUniform2f(uniform(bloomDownsample, "texel"), 1.0f / float(t.bloom[size_t(i - 1)].width),
                    1.0f / float(t.bloom[size_t(i - 1)].height));
        drawFullscreen();
    }
    glUseProgram(bloomUpsample.get());
    glUniform1i(uniform(bloomUpsample, "source"), 0);
    glUniform1f(uniform(bloomUpsample, "spread"), 1.0f);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Additive blending accumulates each smaller level into the next larger one, so level 0 ends
    // with the sum of the chain.
    glBlendFunc(GL_ONE, GL_ONE);
    for (int i = levels - 1; i > 0; --i) {
        glBindFramebuffer(GL_FRAMEBUFFER, t.bloom[size_t(i - 1)].framebuffer.get());
        glViewport(0, 0, t.bloom[size_t(i - 1)].width, t.bloom[size_t(i - 1)].height);
        glBindTexture(GL_TEXTURE_2D, t.bloom[size_t(i)].color.get());
        glUniform2f(uniform(bloomUpsample, "texel"), 1.0f / float(t.bloom[size_t(i)].width),
                    1.0f / float(t.bloom[size_t(i)].height));
        drawFullscreen();
    }
    glDisable(GL_BLEND);
}

// Grades and composites f.current with bloom, depth of field, fringe and vignette into the
// destination, using a program variant chosen by which features are active. A framebuffer of ~0u
// means the internal output target.
void Renderer::Impl::finalPass(Frame& f, unsigned framebuffer) {
    const int width = f.width, height = f.height;
    Targets& t = targets;
    const Camera& camera = this->camera;
    ensureGrade(camera);
    const GLuint destination = framebuffer == ~0u ? t.output.get() : framebuffer;
    glBindFramebuffer(GL_FRAMEBUFFER, destination);
    glViewport(0, 0, width, height);
    const float fringe =
        std::max(camera.colorFringeStrength, 0.0f) * std::max(camera.colorFringeIntensity, 0.0f);
    const float vignette = std::max(camera.vignettingIntensity, 0.0f);
    // One bit per feature indexes finalPasses. Bloom plus vignette, for example, gives 2 | 4 = 6.
    const size_t finalVariant = (fringe > 0 ? 1u : 0u) | (f.bloomOn ? 2u : 0u) |
                                (vignette > 0 ? 4u : 0u) | (f.options.straightAlpha ? 8u : 0u) |
                                (f.blurred ? 16u : 0u);
    gl::Program& finalPass = finalPasses[finalVariant];
    if (!finalPass) {
        auto define = [&](const char* name, size_t bit) {
            return std::string("#define ") + name + ((finalVariant & bit) ? " 1\n" : " 0\n");
        };
        finalPass = linkPost(shaders::finalFragment,
                             define("FRINGE", 1) + define("BLOOM", 2) + define("VIGNETTE", 4) +
                                 define("STRAIGHT_ALPHA", 8) + define("DOF", 16));
    }
    glUseProgram(finalPass.get());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, f.current);
    glActiveTexture(GL_TEXTURE1);
    // The bloom unit always has a texture bound; white fills it when bloom is off.
    glBindTexture(GL_TEXTURE_2D, f.bloomOn ? t.bloom[0].color.get() : whiteTexture.get());
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_3D, grade.get());
    glUniform1i(uniform(finalPass, "colorMap"), 0);
    glUniform1i(uniform(finalPass, "bloomMap"), 1);
    glUniform1i(uniform(finalPass, "gradeTable"), 2);
    if (f.blurred) bindFocusMaps(finalPass, 3);
    // The chain's levels add up, so the sum is normalised by their count.
    glUniform1f(uniform(finalPass, "bloomIntensity"),
                f.bloomOn ? camera.bloomIntensity / float(t.bloom.size()) : 0.0f);
    glUniform1f(uniform(finalPass, "exposure"), f.exposure);
    glUniform1f(uniform(finalPass, "fringe"), fringe);
    glUniform2f(uniform(finalPass, "vignette"), vignette, std::max(camera.vignettingPower, 0.01f));
    glUniform1f(uniform(finalPass, "gradeSize"), float(kGradeSize));
    glUniform2f(uniform(finalPass, "logRange"), kGradeLogMin, kGradeLogSpan);
    drawFullscreen();
    // Leaves a neutral state (no vertex array, no program, unit 0 active) for whatever draws next
    // in the caller's context.
    glBindVertexArray(0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
}

// Releases what the scene no longer holds.
void Renderer::Impl::evictStale() {
    if (frame % kEvictAfterFrames == 0) {
        std::erase_if(
            meshes, [&](const auto& m) { return m.second.lastFrame + kEvictAfterFrames < frame; });
        std::erase_if(textures, [&](const auto& x) {
            return x.second.lastFrame + kEvictAfterFrames < frame;
        });
    }
}

// Renders one frame. It returns false when the size is not positive, initialisation failed,
// targets could not be made, or a program failed to link during the frame. The passes run in a
// fixed order: each relies on targets, bindings and Frame fields left by the earlier ones.
bool Renderer::render(const Scene& scene, const Node& pointOfView, int width, int height,
                      const RenderOptions& options, unsigned framebuffer) {
    Impl& r = *impl_;
    r.frameFailure.clear();
    // Zero or negative sizes are rejected before any GL work, and the frame counter does not
    // advance.
    if (width <= 0 || height <= 0) return false;
    if (!r.initFailure.empty()) return false;
    const auto frameStart = std::chrono::steady_clock::now();
    auto lap = frameStart;
    // Only when profiling: glFinish waits for the GPU, so each lap includes the GPU work queued
    // since the last one.
    auto finishLap = [&](double& into) {
        if (!options.profile) return;
        glFinish();
        into = millisecondsSince(lap);
        lap = std::chrono::steady_clock::now();
    };

    Frame f(options);
    f.width = width;
    f.height = height;
    if (!r.beginFrame(scene, pointOfView, f)) return false;
    finishLap(r.stats.uploadMs);
    r.renderShadows(options);
    finishLap(r.stats.shadowMs);
    r.reflectFloor(f);
    finishLap(r.stats.reflectionMs);

    // Main pass: shaded once per pixel into the scene target.
    r.sortItems(f);
    // Sample depths are seeded into the multisample target before the scene target is cleared and
    // used.
    if (f.samples > 1) r.seedSampleDepths(f);
    // Besides clearing, this binds the shared textures the shading programs expect, so it must
    // come before any shading.
    r.clearSceneTarget(f);
    r.drawBackground(f);
    r.layDepth(f);
    finishLap(r.stats.prepassMs);
    r.shadeOpaque(f);
    if (f.samples > 1) r.reconstructSamples(f);
    finishLap(r.stats.opaqueMs);
    r.shadeTransparent(f);
    finishLap(r.stats.transparentMs);

    // Post passes ping-pong between the scene's colour texture and the work target.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glBindVertexArray(r.emptyVertexArray.get());
    // The post chain starts from the shaded scene colour. screenSpaceReflection moves f.current to
    // its result; the later passes read it.
    f.current = r.targets.sceneColor.get();
    if (f.ssrOn) r.screenSpaceReflection(f);
    r.depthOfField(f);
    r.bloomPass(f);
    r.finalPass(f, framebuffer);
    finishLap(r.stats.postMs);
    if (options.profile) r.stats.totalMs = millisecondsSince(frameStart);
    // The program count is read after the frame, so it includes programs built while drawing it.
    r.stats.programCount = r.programs.size();
    r.evictStale();
    // scene points at the caller's scene only for the duration of the frame.
    r.scene = nullptr;
    // A program that failed to link (or was not built again after failing once) left its pass
    // out: the frame is not the picture that was asked for. A failed program stays empty and is
    // tried again next frame.
    return r.frameFailure.empty();
}

// Renders into the internal output target and copies it into a QImage. Returns a null image when
// render() fails. The pixel format is premultiplied unless straight alpha was asked for.
QImage Renderer::snapshot(const Scene& scene, const Node& pointOfView, int width, int height,
                          const RenderOptions& options) {
    if (!render(scene, pointOfView, width, height, options, ~0u)) return QImage();
    QImage image(
        width, height,
        options.straightAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBA8888_Premultiplied);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, impl_->targets.output.get());
    // Rows are width × 4 bytes, always a multiple of 4, so rows come back tightly packed.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL rows run bottom to top.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), &pixels[size_t(height - 1 - y) * size_t(width) * 4],
                    size_t(width) * 4);
    return image;
}

}  // namespace posella
