// The frame governor's decisions from reported frame times.
#include <gtest/gtest.h>

#include "ui/frame_governor.h"

namespace posella {
namespace {

// Fifty frames of 0.008 s, well under the 0.06 s budget, are expected to leave the governor at
// level 0, whose live quality is the full picture with 4 samples and effects on.
TEST(FrameGovernor, AFastMachineKeepsTheFullPicture) {
    FrameGovernor governor(0.06);
    for (int i = 0; i < 50; ++i) governor.reportFrame(0.008);
    EXPECT_EQ(governor.level(), 0);
    EXPECT_EQ(governor.live(), FrameGovernor::quality(0));
    EXPECT_EQ(FrameGovernor::quality(0).samples, 4);
    EXPECT_TRUE(FrameGovernor::quality(0).effects);
}

TEST(FrameGovernor, SlowFramesStepDownUntilTheyFitAndRoomStepsBackUp) {
    FrameGovernor governor(0.06);
    // The test expects a 2.0 s frame to jump to level 2, a 0.2 s frame to add one more level, and
    // 0.07 s frames to keep stepping down.
    governor.reportFrame(2.0);  // far over budget: two levels at once
    EXPECT_EQ(governor.level(), 2);
    governor.reportFrame(0.2);
    EXPECT_EQ(governor.level(), 3);
    governor.reportFrame(0.07);
    governor.reportFrame(0.07);
    EXPECT_EQ(governor.level(), 4) << "the median of a few frames over budget";
    for (int i = 0; i < 20; ++i) governor.reportFrame(0.07);
    EXPECT_EQ(governor.level(), FrameGovernor::levelCount - 1) << "never beyond the last level";
    // Five frames of 0.01 s are expected to lift the level by exactly one, not straight back to 0.
    for (int i = 0; i < 5; ++i) governor.reportFrame(0.01);
    EXPECT_EQ(governor.level(), FrameGovernor::levelCount - 2);
    // One hiccup does not move it.
    governor.reportFrame(0.09);
    governor.reportFrame(0.03);
    EXPECT_EQ(governor.level(), FrameGovernor::levelCount - 2);
}

// The test expects a cheap full-quality frame to drop the level to 0, and an expensive one (2.0 s)
// to leave it above 0.
TEST(FrameGovernor, ACheapStillResetsToTheFullPicture) {
    FrameGovernor governor(0.06);
    governor.reportFrame(5.0);
    ASSERT_GT(governor.level(), 0);
    governor.reportFullFrame(0.01);
    EXPECT_EQ(governor.level(), 0);
    governor.reportFrame(5.0);
    governor.reportFullFrame(2.0);
    EXPECT_GT(governor.level(), 0);
}

// Each level is compared with the one before it. Resolution scale and samples may only fall,
// effects may only turn off, and coarse geometry may only turn on.
TEST(FrameGovernor, LevelsOnlyEverDrawLess) {
    for (int level = 1; level < FrameGovernor::levelCount; ++level) {
        const LiveQuality a = FrameGovernor::quality(level - 1), b = FrameGovernor::quality(level);
        EXPECT_LE(b.resolutionScale, a.resolutionScale) << level;
        EXPECT_LE(b.samples, a.samples) << level;
        // The bools are compared as ints, so false (0) counts as less than true (1).
        EXPECT_LE(int(b.effects), int(a.effects)) << level;
        EXPECT_GE(int(b.coarseGeometry), int(a.coarseGeometry)) << level;
    }
}

// The test expects the pause to fill what remains of 1/fps when a frame is fast. A frame longer
// than that is expected to rest as long as it took, and the rest is capped at 1.0 s.
TEST(FrameGovernor, SlowFramesRestAsLongAsTheyTookSoTheCoresStayFree) {
    FrameGovernor governor;
    EXPECT_NEAR(governor.pauseSeconds(0.002, 60), 1.0 / 60 - 0.002, 1e-9) << "a GPU frame";
    EXPECT_NEAR(governor.pauseSeconds(0.05, 60), 0.05, 1e-9);
    EXPECT_NEAR(governor.pauseSeconds(0.01, 30), 1.0 / 30 - 0.01, 1e-9);
    EXPECT_NEAR(governor.pauseSeconds(4.0, 60), 1.0, 1e-9) << "capped while the level is found";
}

}  // namespace
}  // namespace posella
