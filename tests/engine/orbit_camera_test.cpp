// The orbit camera without a window or a host: limits, turns, framing and hold, clicks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/framing.h"
#include "engine/orbit_camera.h"
#include "scene/scene.h"

namespace posella {
namespace {

// The camera reads its time through the lambda over `now`, so each test moves the clock by hand.
// SetUp sizes the view to 1200 by 800, which puts its centre at (600, 400), the point most clicks
// below use.
struct OrbitCameraTest : ::testing::Test {
    double now = 100;
    Scene scene;
    OrbitCamera camera{[this] { return now; }};
    void SetUp() override {
        camera.install(scene);
        camera.resize(1200, 800);
    }
};

// A hundred steps of 37 points go far past either limit, so exact equality checks that pitch is
// clamped onto 1.25 and -0.3 rather than stopping short or overshooting. The keys are tried after
// the drag ends and must meet the same two limits.
TEST_F(OrbitCameraTest, PitchStopsExactlyAtItsLimits) {
    camera.mouseDown(600, 400, false);
    for (int i = 0; i < 100; ++i) camera.mouseDragged(0, 37, false);
    EXPECT_EQ(camera.pitch, 1.25f);
    for (int i = 0; i < 100; ++i) camera.mouseDragged(0, -37, false);
    EXPECT_EQ(camera.pitch, -0.3f);
    camera.mouseUp(600, 400, 1);
    for (int i = 0; i < 50; ++i) camera.key(OrbitKey::up);
    EXPECT_EQ(camera.pitch, 1.25f);
    for (int i = 0; i < 50; ++i) camera.key(OrbitKey::down);
    EXPECT_EQ(camera.pitch, -0.3f);
}

// All four ways share one camera, so each starts from the far limit the previous way left. Two
// hundred steps in each direction must land exactly on 0.45 and 3.2 whichever input drives the
// zoom.
TEST_F(OrbitCameraTest, ZoomNeverLeavesItsRangeByAnyInput) {
    struct Way {
        const char* what;
        std::function<void()> closer, further;
    };
    // Pinch goes closer on a positive amount and further on a negative one, the reverse of the
    // scroll deltas.
    const std::vector<Way> ways = {
        {"scroll", [&] { camera.scroll(-40, false); }, [&] { camera.scroll(40, false); }},
        {"trackpad", [&] { camera.scroll(-300, true); }, [&] { camera.scroll(300, true); }},
        {"pinch", [&] { camera.pinch(0.6); }, [&] { camera.pinch(-3); }},
        {"keys", [&] { camera.key(OrbitKey::zoomIn); }, [&] { camera.key(OrbitKey::zoomOut); }},
    };
    for (const Way& way : ways) {
        for (int i = 0; i < 200; ++i) way.closer();
        EXPECT_EQ(camera.distance, 0.45f) << way.what;
        for (int i = 0; i < 200; ++i) way.further();
        EXPECT_EQ(camera.distance, 3.2f) << way.what;
    }
}

// From 0.1 to 6.2 the direct way is 6.1 radians, more than half a turn, so the turn should aim at
// 6.2 - 2π ≈ -0.0832 instead, a change of about -0.1832.
TEST_F(OrbitCameraTest, ATurnGoesTheShorterWayInHalfASecondEased) {
    camera.autoSpin = false;
    camera.yaw = 0.1f;
    camera.turnToYaw(6.2f);
    ASSERT_TRUE(camera.turnTo);
    EXPECT_NEAR(*camera.turnTo - 0.1f, 6.2f - 2 * std::numbers::pi_v<float> - 0.1f, 1e-5f);
    EXPECT_NEAR(*camera.turnTo - 0.1f, -0.1832f, 1e-3f);

    // The later updates step 0.05, then 0.1 and 0.1, so `middle` is read at 0.25 s, half of the
    // 0.5 s turn.
    camera.update(now);  // the first frame only records its time
    now += 0.05;
    camera.update(now);
    const float early = camera.yaw - 0.1f;
    for (int i = 0; i < 2; ++i) {  // frames 0.1 s apart: longer gaps are cut to 0.1 s
        now += 0.1;
        camera.update(now);
    }
    const float middle = camera.yaw - 0.1f;
    // Eased: the first tenth of the time covers far less than a tenth of the way; at half
    // time the turn is half done.
    EXPECT_GT(early, -0.1832f * 0.1f);
    EXPECT_NEAR(middle, -0.1832f / 2, 1e-3f);
    now += 0.1;
    camera.update(now);
    now += 0.1;
    camera.update(now);
    EXPECT_TRUE(camera.turnTo) << "0.45 s in, the turn still runs";
    now += 0.1;
    camera.update(now);
    EXPECT_FALSE(camera.turnTo) << "the turn ends at half a second";
    // The yaw ends on the unwrapped target of about -0.083, not on 6.2.
    EXPECT_NEAR(camera.yaw, 6.2f - 2 * std::numbers::pi_v<float>, 1e-5f);
}

// With the turntable off, only the turn moves yaw. After mouseDown clears it, another 0.1 s update
// must leave yaw where the turn had reached.
TEST_F(OrbitCameraTest, ADragStopsATurnWhereItIs) {
    camera.autoSpin = false;
    camera.yaw = 0;
    camera.turnToYaw(1.0f);
    camera.update(now);
    now += 0.1;
    camera.update(now);
    const float reached = camera.yaw;
    camera.mouseDown(600, 400, false);
    EXPECT_FALSE(camera.turnTo);
    now += 0.1;
    camera.update(now);
    EXPECT_EQ(camera.yaw, reached);
}

// The turntable is on by default and turns 0.13 radians a second. 0.05 s gives 0.0065. The 5 s gap
// counts as 0.1 s, so the total is 0.13 × 0.15 = 0.0195.
TEST_F(OrbitCameraTest, TheTurntableTurnsAtItsSpeedAndLargeGapsAreCut) {
    camera.yaw = 0;
    camera.update(now);
    now += 0.05;
    camera.update(now);
    EXPECT_NEAR(camera.yaw, 0.13f * 0.05f, 1e-6f);
    now += 5;  // a stalled frame turns no more than a tenth of a second's worth
    camera.update(now);
    EXPECT_NEAR(camera.yaw, 0.13f * 0.15f, 1e-6f);
}

// After stamp() the rate is 60. One second later the camera is not yet settled, but at 1.6 s it
// is, and the rate drops to 30. Jitter waits for the turntable to stop, and updateFrameRate
// applies that without another frame.
TEST_F(OrbitCameraTest, SettlingLowersTheFrameRateAndJittersOnlyWhenStill) {
    camera.stamp();
    EXPECT_EQ(camera.preferredFramesPerSecond, 60);
    camera.update(now + 1.0);
    EXPECT_FALSE(camera.settled);
    camera.update(now + 1.6);
    EXPECT_TRUE(camera.settled);
    EXPECT_EQ(camera.preferredFramesPerSecond, 30);
    EXPECT_FALSE(camera.jittering) << "the turntable still runs";
    camera.autoSpin = false;
    camera.updateFrameRate();
    EXPECT_TRUE(camera.jittering);
}

// The 1.5 passed to frameArrangement equals the fixture's 1200/800, so reframe must give the same
// distance and aim height as a direct call with these measures.
TEST_F(OrbitCameraTest, ReframingFollowsTheArrangementOnlyWhileAtHome) {
    camera.framedHeight = 0.5f;
    camera.framedRadius = 0.25f;
    camera.reframe();
    const Framing expected = frameArrangement(0.5f, 0.25f, 1.5f, false);
    EXPECT_NEAR(camera.homeDistance, expected.distance, 1e-4f);
    EXPECT_NEAR(camera.homeTarget.y, expected.aimHeight, 1e-4f);
    EXPECT_TRUE(camera.isAtHome());

    // Scrolling moves the camera off home. A later reframe then changes only the home values and
    // leaves the user's distance and aim alone.
    camera.scroll(-5, false);
    const float zoomed = camera.distance;
    const glm::vec3 aim = camera.target;
    camera.framedHeight = 0.7f;
    camera.reframe();
    EXPECT_EQ(camera.distance, zoomed);
    EXPECT_EQ(camera.target, aim) << "framing's own aim moved underneath; the user's stays";

    // A resize shifts a held aim by the change of home and keeps the distance.
    const glm::vec3 homeBefore = camera.homeTarget;
    // Doubling the width changes the home framing. The held aim moves by the same amount in height
    // as the home aim did, and the zoom stays.
    camera.resize(2400, 800);
    EXPECT_EQ(camera.distance, zoomed);
    EXPECT_NEAR(camera.target.y - aim.y, camera.homeTarget.y - homeBefore.y, 1e-6f);

    camera.mouseDown(10, 400, false);
    // The last argument is 2 here, and this brings the camera back to home, including the starting
    // yaw of 0.55.
    camera.mouseUp(10, 400, 2);
    EXPECT_TRUE(camera.isAtHome());
    EXPECT_EQ(camera.yaw, 0.55f);
}

// A press at y = 10 lands in the title strip and a press with the ctrl flag set anywhere returns
// true, both taken as a window move. A plain press in the middle returns false and starts a drag.
TEST_F(OrbitCameraTest, TheTitleStripAndCtrlMoveTheWindow) {
    EXPECT_TRUE(camera.mouseDown(600, 10, false));
    EXPECT_TRUE(camera.isTranslating);
    camera.mouseDragged(50, 50, false);
    EXPECT_EQ(camera.yaw, 0.55f) << "a window move does not spin";
    camera.mouseUp(650, 60, 1);
    EXPECT_TRUE(camera.mouseDown(600, 400, true));
    camera.mouseUp(600, 400, 1);
    EXPECT_FALSE(camera.mouseDown(600, 400, false));
    EXPECT_TRUE(camera.isDragging);
}

// With no host set, space flips autoSpin itself and reports it handled. Escape is reported as not
// handled.
TEST_F(OrbitCameraTest, WithoutAHostTheSpaceBarTogglesItsOwnTurntable) {
    EXPECT_TRUE(camera.autoSpin);
    EXPECT_TRUE(camera.key(OrbitKey::space));
    EXPECT_FALSE(camera.autoSpin);
    EXPECT_FALSE(camera.key(OrbitKey::escape)) << "Escape means something only on the desktop";
}

// A host that records what the camera asks of it.
struct RecordingHost : OrbitHost {
    Node* root = nullptr;
    std::vector<int> clicks;
    void applyBreeze(double) override {}
    void userToggledAutoSpin() override {}
    // Only clicks are recorded. The other host calls do nothing.
    void clickedCard(int index) override { clicks.push_back(index); }
    void leaveDesktop() override {}
    bool desktopShowing() const override { return false; }
    Node* arrangementRoot() override { return root; }
};

// The test expects the host to be told card index 1 for the node named placard1.
TEST_F(OrbitCameraTest, AClickOnACardAsksTheHostAndADragDoesNot) {
    // A card-sized plate straight in front of the camera.
    Node& card = scene.rootNode().addChild("placard1");
    Node& face = card.addChild("placard1Face");
    face.geometry = Geometry::makePlane(2, 2);
    camera.yaw = 0;
    camera.pitch = 0;
    camera.target = {0, 0, 0};
    // At distance 1.3 the 2 by 2 plane at the origin covers the centre of the view, where the
    // clicks land.
    camera.distance = 1.3f;
    card.setPosition({0, 0, 0});
    RecordingHost host;
    camera.setHost(&host);
    // applyCamera pushes the pose set above before any click is tested against the scene.
    camera.applyCamera();

    camera.mouseDown(600, 400, false);
    // Travel of 2 points across and 1 down still counts as a click.
    camera.mouseUp(602, 401, 1);
    ASSERT_EQ(host.clicks, std::vector<int>{1});

    camera.mouseDown(600, 400, false);
    camera.mouseUp(603, 400, 1);
    EXPECT_EQ(host.clicks.size(), 1u) << "three points of travel make it a drag";

    card.setHidden(true);
    camera.mouseDown(600, 400, false);
    camera.mouseUp(600, 400, 1);
    EXPECT_EQ(host.clicks.size(), 1u) << "hidden cards cannot be clicked";
}

}  // namespace
}  // namespace posella
