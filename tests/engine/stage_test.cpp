// The typed way in: a gift portrait made in-process, on a worker thread with its own headless
// context, is the picture the command line draws for the same recipe, byte for byte.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cmath>
#include <thread>

#include "cards/gui_session.h"
#include "engine/framing.h"
#include "engine/orbit_camera.h"
#include "engine/stage.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

TEST(Stage, APortraitMadeOnAWorkerThreadIsTheCommandLinesPicture) {
    ensureGuiApplication();
    PosellaRecipe recipe;
    recipe.seed = 31;
    recipe.flowerCount = 11;
    recipe.occasion = Occasion::thankYou;
    const std::string code = encodeGiftCode(recipe);

    std::optional<QByteArray> portrait;
    std::thread worker([&] { portrait = renderPortrait(recipe); });
    worker.join();
    ASSERT_TRUE(portrait);

    QTemporaryDir dir;
    const QString path = dir.filePath("portrait.png");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"POSELLA_CODE", "POSELLA_DIAGNOSE", "POSELLA_DETAIL", "POSELLA_LENS"})
        env.remove(name);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(POSELLA_BINARY,
                  {"--render", path, "--code", QString::fromStdString(code), "--width", "1200",
                   "--height", "1200", "--supersample", "2", "--hide", "fallenPetals"});
    ASSERT_TRUE(process.waitForFinished(300000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == *portrait);
}

TEST(Stage, AnUnknownFlowerIsAProblemNotACrash) {
    ensureGuiApplication();
    StageRequest request;
    request.flower = "daisy";
    EXPECT_TRUE(std::holds_alternative<StageProblem>(buildStage(request)));
    request.flower = "tulip";
    auto built = buildStage(request);
    ASSERT_TRUE(std::holds_alternative<Stage>(built));
    const Stage& stage = std::get<Stage>(built);
    ASSERT_NE(stage.cameraNode, nullptr);
    EXPECT_TRUE(stage.measures.fit);
    EXPECT_TRUE(stage.scene->rootNode().childNamed("table", false)->isHidden());
}

// The framing works out distances for one lens; the still and the live view must both look
// through it, or the arrangement would be framed too loose or cut off.
TEST(Stage, BothCamerasSeeTheFieldOfViewTheFramingAssumes) {
    ensureGuiApplication();
    const float expected = 2 * std::atan(StudioLens::tanHalfFov);
    auto built = buildStage(StageRequest{});
    ASSERT_TRUE(std::holds_alternative<Stage>(built));
    EXPECT_FLOAT_EQ(std::get<Stage>(built).camera->fieldOfViewY(), expected);
    OrbitCamera live([] { return 0.0; });
    EXPECT_FLOAT_EQ(live.camera().fieldOfViewY(), expected);
}

}  // namespace
}  // namespace posella
