#include "geometry/curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>

namespace posella {
namespace {

void expectNear(glm::vec3 actual, glm::vec3 expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(CurveTest, FewerThanTwoPointsGiveNoFrames) {
    EXPECT_TRUE(Curve::frames({}).empty());
    const std::vector<glm::vec3> one = {{1, 2, 3}};
    EXPECT_TRUE(Curve::frames(one).empty());
}

TEST(CurveTest, FirstNormalComesFromZOrFromXAlongZ) {
    struct Case {
        glm::vec3 direction;
        glm::vec3 normal;
    };
    const std::vector<Case> cases = {
        // cross((0,1,0), z) = (1,0,0)
        {{0, 1, 0}, {1, 0, 0}},
        // cross((1,0,0), z) = (0,−1,0)
        {{1, 0, 0}, {0, -1, 0}},
        // Along z the z cross vanishes: cross((0,0,1), x) = (0,1,0).
        {{0, 0, 1}, {0, 1, 0}},
        {{0, 0, -1}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<glm::vec3> points = {{0, 0, 0}, c.direction * 2.0f};
        const std::vector<Frame> frames = Curve::frames(points);
        ASSERT_EQ(frames.size(), 2u);
        expectNear(frames[0].tangent, c.direction);
        expectNear(frames[0].normal, c.normal);
        expectNear(frames[0].binormal, glm::cross(c.direction, c.normal));
    }
}

TEST(CurveTest, CoincidentPointsTakeTheUpTangent) {
    const std::vector<glm::vec3> points = {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
    const std::vector<Frame> frames = Curve::frames(points);
    ASSERT_EQ(frames.size(), 2u);
    for (const Frame& frame : frames) {
        EXPECT_EQ(frame.tangent, glm::vec3(0, 1, 0));
        EXPECT_EQ(frame.position, glm::vec3(0.5f));
    }
}

TEST(CurveTest, FramesStayOrthonormalAndTurnWithoutTwisting) {
    std::vector<glm::vec3> helix;
    for (int i = 0; i < 60; ++i) {
        const float a = 0.2f * static_cast<float>(i);
        helix.push_back({std::cos(a), 0.1f * a, std::sin(a)});
    }
    const std::vector<Frame> frames = Curve::frames(helix);
    ASSERT_EQ(frames.size(), helix.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        EXPECT_EQ(f.position, helix[i]);
        EXPECT_NEAR(glm::length(f.tangent), 1.0f, 1e-6f);
        EXPECT_NEAR(glm::length(f.normal), 1.0f, 1e-6f);
        EXPECT_NEAR(glm::dot(f.tangent, f.normal), 0.0f, 1e-6f);
        expectNear(f.binormal, glm::cross(f.tangent, f.normal));
        if (i > 0) {
            // The normal is the previous one with the new tangent's part removed.
            const glm::vec3 previous = frames[i - 1].normal;
            expectNear(f.normal,
                       glm::normalize(previous - f.tangent * glm::dot(previous, f.tangent)));
        }
        if (i > 0 && i + 1 < frames.size()) {
            expectNear(f.tangent, glm::normalize(helix[i + 1] - helix[i - 1]));
        }
    }
}

TEST(CurveTest, NormalRestartsWhenTheTangentTurnsOntoIt) {
    // The first normal is x; the interior tangent at 1 (from p0 to p2) is exactly x, so the
    // carried normal vanishes and a fresh one is taken across it: cross(x, z) = (0, −1, 0).
    const std::vector<glm::vec3> points = {{0, 0, 0}, {0, 1, 0}, {2, 0, 0}};
    const std::vector<Frame> frames = Curve::frames(points);
    ASSERT_EQ(frames.size(), 3u);
    expectNear(frames[0].normal, {1, 0, 0});
    expectNear(frames[1].tangent, {1, 0, 0});
    expectNear(frames[1].normal, {0, -1, 0});
    for (const Frame& f : frames) EXPECT_NEAR(glm::length(f.normal), 1.0f, 1e-6f);
}

TEST(CurveTest, KinkReportNamesTheSharpestTurn) {
    // A right angle at index 2 with segments of 0.01: with radius 0.02 the chord/radius 0.5 is
    // below π/2, so the tube folds.
    const std::vector<glm::vec3> points = {
        {0, 0, 0}, {0, 0.01f, 0}, {0, 0.02f, 0}, {0.01f, 0.02f, 0}, {0.02f, 0.02f, 0}};
    const auto report = Curve::kinkReport(points, [](float) { return 0.02f; });
    ASSERT_TRUE(report.has_value());
    const float angle =
        std::acos(std::clamp(glm::dot(glm::vec3(0, 1, 0), glm::vec3(1, 0, 0)), -1.0f, 1.0f));
    EXPECT_EQ(*report, "KINK turn " + shortestText(angle) + " at 2/4 chord " +
                           shortestText(glm::length(points[3] - points[2])) + " radius 0.02" +
                           " bendRadius " +
                           shortestText(glm::length(points[3] - points[2]) / angle));
    EXPECT_EQ(shortestText(angle), "1.5707964");

    // The same path with a thin tube bends without folding.
    EXPECT_FALSE(Curve::kinkReport(points, [](float) { return 0.001f; }).has_value());
    // Straight lines and two-point paths never kink.
    const std::vector<glm::vec3> straight = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}};
    EXPECT_FALSE(Curve::kinkReport(straight, [](float) { return 100.0f; }).has_value());
    const std::vector<glm::vec3> two = {{0, 0, 0}, {0, 1, 0}};
    EXPECT_FALSE(Curve::kinkReport(two, [](float) { return 100.0f; }).has_value());
}

TEST(CurveTest, KinkReportSkipsZeroSegmentsAndKeepsTheFirstTie) {
    // Two equal right angles at 1 and 3; a repeated point at 5 is skipped, not a turn of π.
    const std::vector<glm::vec3> points = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 2, 0},
                                           {2, 2, 0}, {2, 2, 0}, {3, 2, 0}};
    std::vector<float> asked;
    const auto report = Curve::kinkReport(points, [&](float t) {
        asked.push_back(t);
        return 10.0f;
    });
    ASSERT_TRUE(report.has_value());
    EXPECT_NE(report->find(" at 1/6 "), std::string::npos) << *report;
    EXPECT_EQ(asked, std::vector<float>{1.0f / 6.0f});
}

TEST(CurveTest, ShortestTextReadsBackExactly) {
    EXPECT_EQ(shortestText(1.0f), "1.0");
    EXPECT_EQ(shortestText(0.25f), "0.25");
    EXPECT_EQ(shortestText(0.1f), "0.1");
    EXPECT_EQ(shortestText(-3.0f), "-3.0");
    EXPECT_EQ(std::stof(shortestText(0.0123456789f)), 0.0123456789f);
}

}  // namespace
}  // namespace posella
