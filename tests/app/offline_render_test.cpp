// Headless renders through the real executable: status, messages, and the PNG's size and alpha.
#include <gtest/gtest.h>

#include <QImage>

#include "run_posella.h"

namespace posella {
namespace {

// Pairs a finished run with the PNG read back from its output path. The image is null when no file
// was written.
struct Render {
    PosellaRun run;
    QImage image;
};

// Puts "--render <path>" in front of the given arguments, using a fresh temporary folder. The
// image is loaded before the folder is removed on return.
Render render(std::vector<std::string> arguments,
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("out.png").toStdString();
    arguments.insert(arguments.begin(), {"--render", path});
    Render r;
    r.run = runPosella(arguments, env);
    r.image = QImage(QString::fromStdString(path));
    return r;
}

// A bad flower kind ends with status 2, both when rendering and when probing.
TEST(OfflineRender, UnknownFlowerKindPointsToGerbera) {
    const PosellaRun run = runPosella({"--render", "x.png", "--flower", "daisy"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "--flower: no kind named \"daisy\". Known kinds: rose, peony, ranunculus, tulip, "
              "gerbera, anemone.\n(The daisy is drawn by \"gerbera\"; baby's breath is filler and "
              "has no kind.)\n");
    EXPECT_EQ(runPosella({"--probe", "--flower", "daisy"}).status, 2);
}

// Both an empty list and one made only of commas give no names. The message therefore ends right
// after "named", and no file is written.
TEST(OfflineRender, AnIsolateListWithNoNamesMatchesNothing) {
    for (const char* names : {"", ",,,"}) {
        const Render r = render({"--isolate", names, "--width", "64", "--height", "64"});
        EXPECT_EQ(r.run.status, 2) << names;
        EXPECT_EQ(r.run.err, "--isolate: nothing named .\n") << names;
        EXPECT_TRUE(r.image.isNull()) << names;
    }
}

// 16384 pixels across at 8× supersampling asks for 131072 pixels across. The run stops with status
// 2 before any encoding, so the message never mentions encoding and no file appears.
TEST(OfflineRender, APictureLargerThanTheRendererCanDrawSaysSo) {
    const Render r = render({"--width", "16384", "--height", "900", "--supersample", "8"});
    EXPECT_EQ(r.run.status, 2);
    EXPECT_TRUE(
        r.run.err.starts_with("picture too large: 16384 × 900 pixels drawn at 8× "
                              "supersampling exceeds this renderer’s "))
        << r.run.err;
    EXPECT_EQ(r.run.err.find("encode"), std::string::npos);
    EXPECT_TRUE(r.image.isNull());
}

// A probe needs no --render. It prints a line starting "PROBE" plus a crossing report on stdout
// and exits 0.
TEST(OfflineRender, ProbeReportsWithoutRendering) {
    const PosellaRun run = runPosella({"--probe", "--flower", "tulip", "--seed", "3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("PROBE tulip petals ")) << run.out;
    EXPECT_NE(run.out.find("crossing"), std::string::npos) << run.out;
}

// Supersample 1, aa 0 and fstop 0 are passed, and the summary echoes the last as fStop=0.0. The
// closing check needs the summed per-channel difference between the centre (48, 32) and the corner
// (1, 1) to exceed 40.
TEST(OfflineRender, SingleBloomFillsASmallFrame) {
    const Render r = render({"--flower", "gerbera", "--width", "96", "--height", "64",
                             "--supersample", "1", "--aa", "0", "--fstop", "0"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_FALSE(r.image.isNull());
    EXPECT_EQ(r.image.size(), QSize(96, 64));
    EXPECT_TRUE(r.run.out.starts_with("rendered ")) << r.run.out;
    EXPECT_NE(r.run.out.find("[1x Gerbera]"), std::string::npos) << r.run.out;
    EXPECT_NE(r.run.out.find("bloom fitted to fill: r="), std::string::npos);
    EXPECT_NE(r.run.out.find("fStop=0.0"), std::string::npos) << r.run.out;
    // The bloom covers the middle of the frame; the corners show the studio backdrop.
    const QColor centre = r.image.pixelColor(48, 32), corner = r.image.pixelColor(1, 1);
    EXPECT_GT(std::abs(centre.red() - corner.red()) + std::abs(centre.green() - corner.green()) +
                  std::abs(centre.blue() - corner.blue()),
              40);
}

// --desktop renders on a transparent background: the corner has alpha 0 and the centre is opaque.
// --over composites onto the given colour, so the corner becomes exactly pure green.
TEST(OfflineRender, DesktopBloomKeepsAlphaAndOverFlattensIt) {
    const Render clear = render({"--flower", "rose", "--desktop", "--width", "64", "--height", "64",
                                 "--supersample", "2", "--aa", "0"});
    ASSERT_EQ(clear.run.status, 0) << clear.run.err;
    EXPECT_EQ(clear.image.size(), QSize(64, 64));
    EXPECT_TRUE(clear.image.hasAlphaChannel());
    EXPECT_EQ(clear.image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(clear.image.pixelColor(32, 32).alpha(), 255);
    const Render flat = render({"--flower", "rose", "--desktop", "--over", "#00ff00", "--width",
                                "64", "--height", "64", "--supersample", "1", "--aa", "0"});
    ASSERT_EQ(flat.run.status, 0) << flat.run.err;
    EXPECT_EQ(flat.image.pixelColor(0, 0), QColor(0, 255, 0));
}

// With the vendor file pointing at a path that does not exist, the run exits 2 with this one-line
// message.
TEST(OfflineRender, WithoutAGLContextItSaysNoMetalDevice) {
    // An EGL vendor list that names nothing leaves no way to make a context.
    const PosellaRun run =
        runPosella({"--render", "x.png", "--flower", "rose", "--width", "32", "--height", "32"},
                   {{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json"}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "no Metal device\n");
}

// A write failure at the output path exits with status 4, kept apart from the status 2 used for
// bad flags and limits.
TEST(OfflineRender, UnwritablePathFailsWithStatusFour) {
    const PosellaRun run = runPosella({"--render", "/nonexistent-dir/x.png", "--flower", "rose",
                                       "--width", "16", "--height", "16", "--supersample", "1"});
    EXPECT_EQ(run.status, 4);
    EXPECT_TRUE(run.err.starts_with("write failed: ")) << run.err;
}

}  // namespace
}  // namespace posella

namespace posella {
namespace {

// Runs three card self-checks. --card-fit passes with the installed fonts, but --limit 400 makes
// it exit 1. --card-gate reports the refusal text. --card-store with --code prints the
// arrangement's occasion and "linked".
TEST(SelfChecks, CardChecksPassWithTheInstalledFonts) {
    const PosellaRun fit = runPosella({"--card-fit"});
    EXPECT_EQ(fit.status, 0) << fit.out << fit.err;
    EXPECT_NE(fit.out.find("This is where 54 characters comes from"), std::string::npos);
    EXPECT_NE(fit.out.find("printed Valentine’s Day at "), std::string::npos) << fit.out;
    EXPECT_EQ(fit.out.find("FAIL"), std::string::npos) << fit.out;
    // A limit far beyond what the card holds is caught.
    const PosellaRun tooMany = runPosella({"--card-fit", "--limit", "400"});
    EXPECT_EQ(tooMany.status, 1) << tooMany.out;

    const PosellaRun gate = runPosella({"--card-gate"});
    EXPECT_EQ(gate.status, 0) << gate.out;
    EXPECT_NE(gate.out.find("refused with \"That is as much as the card holds.\""),
              std::string::npos);

    const PosellaRun store = runPosella({"--card-store", "--code", "0JR30-GPT8Y"});
    EXPECT_EQ(store.status, 0) << store.err;
    EXPECT_NE(store.out.find("arrangement 0JR30-GPT8Y occasion Valentine’s Day linked"),
              std::string::npos)
        << store.out;
    EXPECT_NE(store.out.find("front printed at "), std::string::npos) << store.out;
}

}  // namespace
}  // namespace posella
