// Runs with POSELLA_DETAIL and POSELLA_DIAGNOSE set before anything reads them: both are read
// once per process, so these checks live in their own executable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/blade.h"
#include "geometry/curve.h"
#include "geometry/detail_scale.h"
#include "geometry/mesh_builder.h"

namespace posella {
namespace {

// The process id in the name keeps concurrent runs of this executable from sharing a log. The
// static computes the path once, so setenv and readLog use the same string.
std::string logPath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() /
         ("posella-geometry-environment-" + std::to_string(::getpid()) + ".log"))
            .string();
    return path;
}

// The initialiser runs during static initialisation, before gtest starts any test. The overwrite
// flag 1 replaces values inherited from the shell.
const bool environmentSet = [] {
    ::setenv("POSELLA_DETAIL", "2", 1);
    ::setenv("POSELLA_DIAGNOSE", logPath().c_str(), 1);
    return true;
}();

std::string readLog() {
    std::ifstream in(logPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// single passes a scale of 1.0 explicitly, while doubled takes the default, which here comes from
// POSELLA_DETAIL=2.
TEST(EnvironmentTest, DetailScaleDoublesEveryCount) {
    ASSERT_TRUE(environmentSet);
    EXPECT_EQ(detailScale(), 2.0f);
    const SphereResolution single = MeshBuilder::sphereResolution(4, 28, 0.01f, 1.0f);
    const SphereResolution doubled = MeshBuilder::sphereResolution(4, 28, 0.01f);
    EXPECT_EQ(single.rings, 16);
    EXPECT_GT(doubled.rings, single.rings);
    EXPECT_EQ(doubled.rings, 28);
    // With the default argument omitted, the result equals passing 2.0 explicitly.
    EXPECT_EQ(MeshBuilder::sphereResolution(4, 28, 0.002f).rings,
              MeshBuilder::sphereResolution(4, 28, 0.002f, 2.0f).rings);
}

TEST(EnvironmentTest, BladesTakeTheDetailScaleToo) {
    PetalBlade petal;
    petal.length = 0.6f;
    petal.width = 0.66f;
    petal.curl = 1.4f;
    petal.bend = 0.45f;
    petal.rows = 1;
    petal.columns = 1;
    // Omitting the detail argument must equal passing 2.0, and must be finer than an explicit 1.0.
    EXPECT_EQ(tessellated(petal, 0.04f), tessellated(petal, 0.04f, 2.0f));
    EXPECT_GT(tessellated(petal, 0.04f).rows, tessellated(petal, 0.04f, 1.0f).rows);
    LeafBlade leaf;
    leaf.length = 0.3f;
    leaf.width = 0.1f;
    leaf.cup = 0.5f;
    leaf.bend = 1.25f;
    EXPECT_EQ(tessellated(leaf, 0.2f), tessellated(leaf, 0.2f, 2.0f));
    EXPECT_GT(tessellated(leaf, 0.2f).columns, tessellated(leaf, 0.2f, 1.0f).columns);
}

TEST(EnvironmentTest, SweepTubeWritesKinksToTheTraceLog) {
    // Removing the log first means only this test's writes are compared.
    std::filesystem::remove(logPath());
    const std::vector<glm::vec3> kinked = {
        {0, 0, 0}, {0, 0.01f, 0}, {0, 0.02f, 0}, {0.01f, 0.02f, 0}, {0.02f, 0.02f, 0}};
    auto radius = [](float) { return 0.02f; };
    MeshBuilder withLog, reference;
    withLog.sweepTube(kinked, TubeSweep{}, radius);
    const std::string log = readLog();
    // The log holds exactly one line, the kink report for this path, followed by a newline.
    EXPECT_EQ(log, *Curve::kinkReport(kinked, radius) + "\n");
    EXPECT_EQ(log.rfind("KINK turn 1.5707964 at 2/4 chord 0.01", 0), 0u) << log;

    // A smooth path writes nothing, and the diagnostic never changes the mesh.
    const std::vector<glm::vec3> smooth = {{0, 0, 0}, {0, 1, 0}, {0.1f, 2, 0}};
    MeshBuilder quiet;
    quiet.sweepTube(smooth, TubeSweep{}, radius);
    EXPECT_EQ(readLog(), log);
    ::unsetenv("POSELLA_DIAGNOSE");
    reference.sweepTube(kinked, TubeSweep{}, radius);
    EXPECT_EQ(withLog, reference);
    EXPECT_EQ(readLog(), log);
    std::filesystem::remove(logPath());
}

}  // namespace
}  // namespace posella
