/*
 * Drives the live view's orbit rig. A root node sits at the target, with a yaw node and a separate
 * light-yaw node under it, a pitch node under the yaw node, and the camera node pushed out along z
 * by the distance. Input handlers change yaw, pitch, distance or target and call stamp, which
 * records the clock time and unsettles the view. update advances the turntable or an eased turn,
 * settles after 1.5 s without input and calls applyCamera, which writes the whole state into the
 * nodes, the lens and the fog. The home framing is recomputed on resize and reframe, and the view
 * follows it only while it sits at home.
 */
#include "engine/orbit_camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "cards/placard_builder.h"
#include "engine/framing.h"
#include "platform/trace.h"
#include "scene/hit_test.h"
#include "studio/studio_environment.h"

namespace posella {
namespace {

constexpr float minPitch = -0.3f;
constexpr float maxPitch = 1.25f;
constexpr double settleSeconds = 1.5;
constexpr float homeYaw = 0.55f;
constexpr float homePitch = 0.17f;
constexpr float tanHalfFov = StudioLens::tanHalfFov;

std::string boolText(bool value) {
    return value ? "true" : "false";
}

std::string sizeText(double w, double h) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%gx%g", w, h);
    return buffer;
}

}  // namespace

// The rig is held in rigStorage_ until install hands it to the scene. Every later call reaches the
// nodes through the raw pointers taken here.
OrbitCamera::OrbitCamera(Clock clock) : clock_(std::move(clock)) {
    // Starts the settle timer at construction, so the first 1.5 s run at the unsettled rate.
    lastInteraction = clock_();
    rigStorage_ = std::make_unique<Node>("orbitRig");
    rigNode_ = rigStorage_.get();
    yawNode_ = &rigNode_->addChild("orbitYaw");
    lightYawNode_ = &rigNode_->addChild("orbitLightYaw");
    pitchNode_ = &yawNode_->addChild("orbitPitch");
    cameraNode_ = &pitchNode_->addChild("orbitCamera");
    camera_ = std::make_shared<Camera>();
    camera_->focalLength = StudioLens::focalLength;
    camera_->sensorHeight = StudioLens::sensorHeight;
    camera_->zNear = 0.02f;
    camera_->zFar = 40;
    cameraNode_->camera = camera_;
}

OrbitCamera::~OrbitCamera() = default;

void OrbitCamera::install(Scene& scene, std::unique_ptr<Node> lightRig) {
    scene_ = &scene;
    // rigStorage_ is empty after the first install, so a later install attaches no second rig and
    // only repoints scene_.
    if (rigStorage_) scene.rootNode().addChild(std::move(rigStorage_));
    if (lightRig) lightYawNode_->addChild(std::move(lightRig));
    applyCamera();
}

void OrbitCamera::applyCamera() {
    rigNode_->setPosition(target);
    yawNode_->setOrientation(glm::angleAxis(yaw, glm::vec3(0, 1, 0)));
    // The lights turn by only lightFollow of the camera's yaw (0.3 by default), so they lag the
    // orbit.
    lightYawNode_->setOrientation(glm::angleAxis(yaw * lightFollow, glm::vec3(0, 1, 0)));
    // The rotation is negated so that a positive pitch lifts the camera above the target and looks
    // down on it.
    pitchNode_->setOrientation(glm::angleAxis(-pitch, glm::vec3(1, 0, 0)));
    if (host_)
        if (Node* root = host_->arrangementRoot()) PlacardBuilder::updateForYaw(*root, yaw);
    cameraNode_->setPosition({0, 0, distance});
    camera_->focusDistance = distance;
    camera_->fStop = depthOfFieldFStop(distance, framedRadius);
    // Fog is left untouched while the desktop presentation shows.
    if (scene_ && !desktopShowing()) {
        const FogRange fog = studioFogRange(distance, framedRadius);
        scene_->fog.startDistance = fog.start;
        scene_->fog.endDistance = fog.end;
    }
}

void OrbitCamera::turnToYaw(float to) {
    constexpr float twoPi = 2 * std::numbers::pi_v<float>;
    // Into (−π, π]: the shorter way round, and exactly half a turn goes forwards.
    float difference = std::remainder(to - yaw, twoPi);
    if (difference <= -std::numbers::pi_v<float>) difference += twoPi;
    turnFrom = yaw;
    // turnTo is unwrapped, and yaw itself is never wrapped into one turn.
    turnTo = yaw + difference;
    turnElapsed = 0;
    stamp();
}

void OrbitCamera::update(double t) {
    if (!settled && t - lastInteraction > settleSeconds) {
        settled = true;
        updateFrameRate();
    }
    // The first frame only records its time, so no spin step is taken from time zero.
    if (lastTime <= 0) {
        lastTime = t;
        return;
    }
    // Capping dt at 0.1 s keeps a stalled frame from jumping the spin or the turn.
    const float dt = float(std::min(t - lastTime, 0.1));
    // While a turn is pending the turntable adds no spin, and a drag freezes both.
    if (!turnTo) {
        if (autoSpin && !isDragging) yaw += spinSpeed * dt;
    } else if (!isDragging) {
        turnElapsed += dt;
        // e reaches 1 after 0.5 s. Example: at turnElapsed 0.125, e is 0.25 and e²(3−2e) is
        // 0.15625 of the way.
        const float e = std::min(2 * turnElapsed, 1.0f);
        yaw = turnFrom + (*turnTo - turnFrom) * e * e * (3 - 2 * e);
        if (e >= 1) turnTo.reset();
    }
    if (host_) host_->applyBreeze(t);
    applyCamera();
    lastTime = t;
}

OrbitCamera::Home OrbitCamera::computeHome() const {
    // A height of 1 or less counts as no size yet and frames as square.
    const double aspectD = height_ <= 1 ? 1.0 : width_ / height_;
    const float a = float(aspectD);
    const bool desktop = desktopShowing();
    // Mirrors frameArrangement's arithmetic, fed with framedHeight and framedRadius.
    const float t = std::clamp((a - 1.5f) / 0.65f, 0.0f, 1.0f);
    const float s = t * t * (3 - 2 * t);
    const float k = desktop ? 0.49f : 0.56f;
    const glm::vec3 homeAim{0, framedHeight * (k + (0.52f - k) * s - (desktop ? 0.04235f : 0.0f)),
                            0};
    const float byHeight = (0.644f - 0.069f * s) * framedHeight / tanHalfFov;
    const float byWidth = framedRadius * 1.06f / (std::max(a, 0.2f) * tanHalfFov);
    const float d = std::clamp((desktop ? 1.055f : 1.0f) * std::max(byHeight, byWidth),
                               minCameraDistance, maxCameraDistance);
    return {d, homeAim};
}

bool OrbitCamera::isAtHome() const {
    return std::fabs(distance - homeDistance) < 0.001f && glm::length(target - homeTarget) < 0.001f;
}

void OrbitCamera::reframe() {
    // Must be checked before homeDistance and homeTarget are replaced; afterwards the comparison
    // would be against the new home.
    const bool wasHome = isAtHome();
    const Home home = computeHome();
    homeDistance = home.distance;
    homeTarget = home.target;
    if (wasHome) {
        target = homeTarget;
        distance = homeDistance;
    }
    applyCamera();
}

void OrbitCamera::resize(double width, double height) {
    if (std::fabs(width - width_) <= 0.5 && std::fabs(height - height_) <= 0.5) return;
    const bool wasHome = isAtHome();
    trace("[frame] setFrameSize " + sizeText(width_, height_) + " -> " + sizeText(width, height) +
          " wasHome=" + boolText(wasHome));
    width_ = width;
    height_ = height;
    const glm::vec3 oldHomeTarget = homeTarget;
    const Home home = computeHome();
    homeDistance = home.distance;
    homeTarget = home.target;
    if (wasHome) {
        target = homeTarget;
        distance = homeDistance;
    } else {
        // Away from home, the target moves by as much as the home moved, keeping the user's offset
        // from it.
        target += homeTarget - oldHomeTarget;
    }
    applyCamera();
}

bool OrbitCamera::mouseDown(double x, double y, bool ctrl) {
    // A window move neither spins nor cancels a turn; the true return tells the widget to move the
    // window.
    if (ctrl || (!desktopShowing() && y < titleStripHeight)) {
        isTranslating = true;
        isDragging = false;
        return true;
    }
    isDragging = true;
    // A drag ends a running turn where it is.
    turnTo.reset();
    downX = x;
    downY = y;
    stamp();
    return false;
}

void OrbitCamera::mouseDragged(double deltaX, double deltaY, bool ctrl) {
    if (isTranslating || ctrl) return;
    stamp();
    // 100 points across turns the yaw by 0.8 rad, and 100 points down raises the pitch by 0.6,
    // within −0.3…1.25.
    yaw -= 0.008f * float(deltaX);
    pitch = std::clamp(pitch + 0.006f * float(deltaY), minPitch, maxPitch);
}

void OrbitCamera::mouseUp(double x, double y, int clickCount) {
    const bool wasMove = isTranslating;
    isDragging = false;
    isTranslating = false;
    stamp();
    // A double click snaps to the home pose at once and cancels any eased turn.
    if (clickCount >= 2) {
        yaw = homeYaw;
        pitch = homePitch;
        distance = homeDistance;
        target = homeTarget;
        turnTo.reset();
        applyCamera();
        return;
    }
    // downX and downY are from the last spin press; a window move returns before they are used.
    if (wasMove || std::hypot(x - downX, y - downY) >= 3) return;
    if (auto card = cardAt(x, y); card && host_) host_->clickedCard(*card);
}

std::optional<int> OrbitCamera::cardAt(double x, double y) {
    if (!scene_) return std::nullopt;
    // Brings the node transforms up to date before the ray is cast from the camera node.
    applyCamera();
    const float aspect = height_ <= 1 ? 1.0f : float(width_ / height_);
    // View x 0…width maps to −1…1, and y is flipped because view points run down from the top.
    const float ndcX = float(2 * x / width_ - 1);
    const float ndcY = float(1 - 2 * y / height_);
    const auto hits =
        hitTest(scene_->rootNode(), rayThroughImage(*cameraNode_, ndcX, ndcY, aspect));
    if (hits.empty()) return std::nullopt;
    return PlacardBuilder::cardIndex(*hits.front().node);
}

void OrbitCamera::scroll(double deltaY, bool precise) {
    stamp();
    const float c = precise ? 0.004f : 0.03f;
    // The limits are the adjustable minDistance and maxDistance. Example: a wheel deltaY of 10
    // gives 1 + 0.3, so the camera moves 30 % farther.
    distance = std::clamp(distance * (1 + c * float(deltaY)), minDistance, maxDistance);
}

void OrbitCamera::pinch(double magnification) {
    stamp();
    // A magnification of 0.1 brings the camera 10 % closer.
    distance = std::clamp(distance * (1 - float(magnification)), minDistance, maxDistance);
}

bool OrbitCamera::key(OrbitKey key) {
    switch (key) {
        case OrbitKey::zoomIn:
            stamp();
            // The steps are not exact inverses: zooming in then out leaves 0.92 × 1.08 = 0.9936 of
            // the distance.
            distance = std::clamp(distance * 0.92f, minDistance, maxDistance);
            return true;
        case OrbitKey::zoomOut:
            stamp();
            distance = std::clamp(distance * 1.08f, minDistance, maxDistance);
            return true;
        case OrbitKey::left:
            stamp();
            yaw -= 0.12f;
            return true;
        case OrbitKey::right:
            stamp();
            yaw += 0.12f;
            return true;
        case OrbitKey::down:
            stamp();
            pitch = std::clamp(pitch - 0.08f, minPitch, maxPitch);
            return true;
        case OrbitKey::up:
            stamp();
            pitch = std::clamp(pitch + 0.08f, minPitch, maxPitch);
            return true;
        case OrbitKey::space:
            stamp();
            // With a host the host's turntable switches, which may differ from this camera's own
            // autoSpin field.
            if (host_)
                host_->userToggledAutoSpin();
            else
                autoSpin = !autoSpin;
            return true;
        case OrbitKey::escape:
            stamp();
            // Off the desktop the key is not taken, so the widget may handle Escape itself.
            if (!desktopShowing()) return false;
            if (host_) host_->leaveDesktop();
            return true;
    }
    return false;
}

void OrbitCamera::windowArrived() {
    stamp();
}

void OrbitCamera::stamp() {
    lastInteraction = clock_();
    settled = false;
    // Recomputes the rate at once, so any interaction restores 60 fps before the next update.
    updateFrameRate();
}

void OrbitCamera::updateFrameRate() {
    if (desktopShowing()) {
        preferredFramesPerSecond = 30;
        jittering = false;
        return;
    }
    // Jitter runs only when the view is settled, not spinning and not dragged; the desktop stays
    // at 30 fps with no jitter.
    preferredFramesPerSecond = settled ? 30 : 60;
    jittering = settled && !autoSpin && !isDragging;
}

}  // namespace posella
