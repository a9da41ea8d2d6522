/*
 * Builds the renderer's test scene from procedural parts: a UV sphere and a flat-shaded box, a
 * generated equirectangular studio environment image, and a helper for physically based materials.
 * The StudioRig constructor combines them into nodes under the scene root, together with three
 * lights and a camera. It keeps raw pointers to the nodes that useShowcaseCamera reads later. The
 * showcase focus distance comes from the world positions at the time of that call, so moving the
 * camera or sphere afterwards leaves the focus where it was.
 */
#include "render/studio_rig.h"

#include <cmath>

namespace posella::test {

std::shared_ptr<Geometry> makeSphere(float radius, int rings, int segments) {
    std::vector<float> positions, normals, texcoords;
    std::vector<uint32_t> indices;
    const float pi = 3.14159265358979f;
    // Builds a (rings+1)×(segments+1) vertex grid, repeating the seam column so texcoords reach 1.
    // The defaults 32 and 48 give 33·49 = 1617 vertices.
    for (int r = 0; r <= rings; ++r) {
        const float theta = pi * float(r) / float(rings);
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2 * pi * float(s) / float(segments);
            // Theta runs from the +Y pole (0) to the −Y pole (pi), and phi = 0 faces +Z. The unit
            // vector n serves as the normal and, scaled by radius, as the position.
            const glm::vec3 n(std::sin(theta) * std::sin(phi), std::cos(theta),
                              std::sin(theta) * std::cos(phi));
            positions.insert(positions.end(), {n.x * radius, n.y * radius, n.z * radius});
            normals.insert(normals.end(), {n.x, n.y, n.z});
            texcoords.insert(texcoords.end(),
                             {float(s) / float(segments), float(r) / float(rings)});
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // a is vertex (r, s) and b is the same column on the next ring. For example, segments
            // = 48, r = 1, s = 0 gives a = 49, b = 98. Each quad becomes two triangles, so the
            // defaults give 32·48·6 = 9216 indices.
            const uint32_t a = uint32_t(r * (segments + 1) + s), b = a + uint32_t(segments + 1);
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    return std::make_shared<Geometry>(std::move(positions), std::move(normals),
                                      std::move(texcoords),
                                      std::vector<GeometryElement>{{std::move(indices), 0}});
}

std::shared_ptr<Geometry> makeBox(glm::vec3 size) {
    std::vector<float> positions, normals, texcoords;
    std::vector<uint32_t> indices;
    const glm::vec3 h = size * 0.5f;
    // Each of the six faces gets its own four vertices so its normal stays flat, giving 24
    // vertices and 36 indices in all.
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2) {
            glm::vec3 n(0);
            n[axis] = float(sign);
            // u must not be parallel to n, so Y faces use X as their tangent. v = cross(n, u)
            // completes the face frame.
            const glm::vec3 u = axis == 1 ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
            const glm::vec3 v = glm::cross(n, u);
            // positions holds three floats per vertex, so dividing by 3 gives the index of this
            // face's first vertex.
            const uint32_t base = uint32_t(positions.size() / 3);
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& c : corners) {
                // For the +X face, n = (1,0,0), u = (0,1,0), v = (0,0,1). With size 0.35, corner
                // (−1,−1) lands at (0.175, −0.175, −0.175).
                const glm::vec3 p = (n + u * c[0] + v * c[1]) * h;
                positions.insert(positions.end(), {p.x, p.y, p.z});
                normals.insert(normals.end(), {n.x, n.y, n.z});
                texcoords.insert(texcoords.end(), {(c[0] + 1) / 2, (c[1] + 1) / 2});
            }
            // Counter-clockwise seen from outside.
            if (glm::dot(glm::cross(u, v), n) > 0)
                indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
            else
                indices.insert(indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
        }
    return std::make_shared<Geometry>(std::move(positions), std::move(normals),
                                      std::move(texcoords),
                                      std::vector<GeometryElement>{{std::move(indices), 0}});
}

QImage makeStudioEnvironment(int width, int height) {
    struct Blob {
        glm::vec3 direction;
        float sharpness;
        glm::vec3 color;
        float strength;
    };
    // Each blob adds color·strength·max(dot(d, direction), 0)^sharpness. A large exponent gives a
    // tight highlight and a small one a broad wash.
    const Blob blobs[] = {
        {glm::normalize(glm::vec3(0.35f, 1.0f, 0.42f)), 20, {1.0f, 0.985f, 0.96f}, 3.4f},
        {glm::normalize(glm::vec3(-0.85f, 0.42f, 0.6f)), 34, {1.0f, 0.87f, 0.72f}, 2.6f},
        {glm::normalize(glm::vec3(0.45f, 0.3f, -0.95f)), 44, {0.74f, 0.83f, 1.0f}, 2.0f},
        {glm::normalize(glm::vec3(0.25f, 0.12f, 1.0f)), 2.4f, {0.88f, 0.9f, 0.95f}, 0.48f},
        {glm::normalize(glm::vec3(0.0f, -1.0f, 0.25f)), 3.0f, {0.92f, 0.87f, 0.8f}, 0.42f},
    };
    // RGBA8888 stores bytes in R, G, B, A order, which the 4·x + c writes below rely on.
    QImage image(width, height, QImage::Format_RGBA8888);
    const float pi = 3.14159265358979f;
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Samples at pixel centres. The centre of the image, u = v = 0.5, maps to theta =
            // pi/2, phi = 0, giving d = (0, 0, −1).
            const float u = (float(x) + 0.5f) / float(width), v = (float(y) + 0.5f) / float(height);
            const float phi = 2 * pi * (u - 0.5f), theta = pi * v;
            const glm::vec3 d(std::sin(theta) * std::sin(phi), std::cos(theta),
                              -std::sin(theta) * std::cos(phi));
            // s is 1 for v ≤ 0.15 and 0 for v ≥ 0.85. The smoothstep on the next line eases it,
            // blending the dark ground colour into the lighter sky colour.
            float s = std::clamp((0.85f - v) / 0.7f, 0.0f, 1.0f);
            s = s * s * (3 - 2 * s);
            glm::vec3 radiance =
                glm::mix(glm::vec3(0.2f, 0.19f, 0.185f), glm::vec3(0.52f, 0.53f, 0.56f), s);
            for (const Blob& b : blobs)
                radiance += b.color * b.strength *
                            std::pow(std::max(glm::dot(d, b.direction), 0.0f), b.sharpness);
            // Clamps to [0,1], applies the 1/2.2 gamma, then truncates. For example, 0.5 → 0.7297
            // → 186.
            for (int c = 0; c < 3; ++c)
                row[4 * x + c] =
                    uchar(std::pow(std::clamp(radiance[c], 0.0f, 1.0f), 1 / 2.2f) * 255.0f);
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

// The colour is passed to diffuse as given, with no conversion here. metalness defaults to 0.
std::shared_ptr<Material> makePbr(glm::vec3 srgb, float roughness, float metalness) {
    auto m = std::make_shared<Material>();
    m->lightingModel = LightingModel::physicallyBased;
    m->diffuse.setColor(srgb);
    m->roughness.setNumber(roughness);
    m->metalness.setNumber(metalness);
    return m;
}

StudioRig::StudioRig() {
    Node& root = scene.rootNode();
    scene.lightingEnvironment.image = makeStudioEnvironment();
    scene.lightingEnvironment.intensity = 1;
    scene.background.contents = glm::vec4(0.42f, 0.41f, 0.40f, 1);

    auto sphereGeometry = makeSphere(0.25f);
    sphereGeometry->materials = {makePbr({0.85f, 0.35f, 0.4f}, 0.35f)};
    sphere = &root.addChild("sphere");
    sphere->geometry = sphereGeometry;
    // The centre height equals the radius of 0.25, just as the box's 0.175 below is half its 0.35
    // size.
    sphere->setPosition({-0.3f, 0.25f, 0});

    auto boxGeometry = makeBox({0.35f, 0.35f, 0.35f});
    boxGeometry->materials = {makePbr({0.35f, 0.55f, 0.8f}, 0.5f)};
    box = &root.addChild("box");
    box->geometry = boxGeometry;
    box->setPosition({0.35f, 0.175f, -0.1f});
    box->setEulerAngles({0, 0.5f, 0});

    auto floor = Geometry::makeFloor({0.035f, 0.02f, 0.16f}, 40);
    floor->materials = {makePbr({111 / 255.0f, 103 / 255.0f, 92 / 255.0f}, 0.7f)};
    table = &root.addChild("table");
    table->geometry = floor;

    key = &root.addChild("key");
    key->light = std::make_shared<Light>();
    key->light->type = LightType::directional;
    key->light->intensity = 900;
    key->light->color = {0.965f, 0.92f, 1.0f};
    key->light->castsShadow = true;
    key->light->shadowSampleCount = 16;
    key->light->shadowRadius = 3;
    key->light->shadowColor = {0, 0, 0, 0.85f};
    key->light->shadowMapSize = 1024;
    key->light->orthographicScale = 1.0f;
    key->light->zNear = 0.05f;
    key->light->zFar = 6;
    // The shadow depth range is 0.05 to 6. The distance from this position to the look-at target
    // is about 1.89, which sits inside that range.
    key->setPosition({-1.05f, 1.55f, 0.8f});
    key->lookAt({0, 0.2f, 0});

    Node& fill = root.addChild("fill");
    fill.light = std::make_shared<Light>();
    fill.light->type = LightType::omni;
    fill.light->intensity = 60;
    fill.light->color = {0.86f, 0.9f, 1.0f};
    fill.light->attenuationEndDistance = 6;
    fill.setPosition({1.35f, 0.85f, 1.05f});

    Node& rim = root.addChild("rim");
    rim.light = std::make_shared<Light>();
    rim.light->type = LightType::spot;
    rim.light->intensity = 150;
    rim.light->color = {0.93f, 0.85f, 1.0f};
    rim.light->spotInnerAngle = 14;
    rim.light->spotOuterAngle = 40;
    rim.setPosition({0.95f, 1.45f, -1.5f});
    rim.lookAt({0, 0.42f, 0});

    camera = &root.addChild("camera");
    camera->camera = std::make_shared<Camera>();
    camera->camera->focalLength = 40;
    camera->camera->zNear = 0.05f;
    camera->camera->zFar = 50;
    camera->camera->wantsHDR = true;
    camera->camera->exposureOffset = 0.05f;
    camera->camera->contrast = 0.1f;
    camera->camera->saturation = 1.05f;
    camera->setPosition({0, 0.55f, 2.0f});
    camera->lookAt({0, 0.2f, 0});
}

void StudioRig::useShowcaseCamera() {
    Camera& c = *camera->camera;
    c.wantsDepthOfField = true;
    c.fStop = 2.8f;
    // Camera minus sphere is (0.3, 0.3, 2), so focus is about 2.04 if the root adds no transform.
    c.focusDistance = glm::length(camera->worldPosition() - sphere->worldPosition());
    c.bloomIntensity = 0.3f;
    c.bloomThreshold = 0.9f;
    c.bloomBlurRadius = 14;
    c.vignettingIntensity = 0.42f;
    // The fog colour matches the background set in the constructor, so distant geometry fades into
    // the backdrop.
    scene.fog = {2.0f, 8.0f, 1.8f, glm::vec4(0.42f, 0.41f, 0.40f, 1)};
}

}  // namespace posella::test
