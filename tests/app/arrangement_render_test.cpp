// The whole arrangement through the real executable: audit lines, small renders checked on what
// a user would notice, and golden pictures compared with a perceptual tolerance.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <regex>

#include "run_posella.h"

namespace posella {
namespace {

struct Render {
    PosellaRun run;
    QImage image;
};

// Prepends --render and a path in a temporary directory; the PNG is loaded before the directory
// goes away when this returns. Converting to RGBA8888 gives the byte order the comparisons below
// index, and a run that wrote nothing leaves a null image.
Render render(std::vector<std::string> arguments) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("out.png").toStdString();
    arguments.insert(arguments.begin(), {"--render", path});
    Render r;
    r.run = runPosella(arguments);
    r.image = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGBA8888);
    return r;
}

TEST(ArrangementRender, AuditWithoutAPictureIsNumbersOnly) {
    const PosellaRun run = runPosella({"--audit", "--code", "0JR30-GPT8Y", "--seed", "5"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The printed code is that of the changed recipe.
    EXPECT_TRUE(run.out.starts_with("50000-GPT8")) << run.out;
    // Anchored at the end by "\n$": the audit is one line, and with this code and seed it always
    // reports 20 blooms.
    EXPECT_TRUE(std::regex_search(
        run.out,
        std::regex(" AUDIT rim 0\\.\\d{4} water 0\\.\\d{4} floor 0\\.\\d{4} \\| blooms 20 "
                   "belowRim \\d+ worstDrop [+-]\\d\\.\\d{4} wallBite [+-]\\d\\.\\d{4} \\| "
                   "stems throughWall \\d+ worstBite [+-]\\d\\.\\d{4} bow \\d\\.\\d{4} sway "
                   "\\d\\.\\d{4}\n$")))
        << run.out;
}

TEST(ArrangementRender, RenderWithAuditRowsAndHiding) {
    // One sample per pixel and no anti-aliasing keep the render small and quick; only the vase
    // stays visible.
    const Render r = render({"--audit", "--width", "120", "--height", "160", "--supersample", "1",
                             "--aa", "0", "--hide", "arrangement"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(r.image.size(), QSize(120, 160));
    std::smatch m;
    const std::string out = r.run.out;
    ASSERT_TRUE(std::regex_search(
        out, m, std::regex("\\| rows rim ([0-9.]+) water ([0-9.]+) floor ([0-9.]+)\n")))
        << out;
    // These are pixel rows counted from the top, so the rim lies above the water and the water
    // above the floor, all inside the 160-row image.
    const double rim = std::stod(m[1]), water = std::stod(m[2]), floor = std::stod(m[3]);
    EXPECT_LT(rim, water);
    EXPECT_LT(water, floor);
    EXPECT_LT(floor, 160);
    EXPECT_NE(out.find("rendered "), std::string::npos);
    // The default recipe's code and stem count when no code or seed is given.
    EXPECT_NE(out.find("code=70000-0G007  46 stems  ["), std::string::npos) << out;
    // With the arrangement hidden only the vase stands: above its rim the row is plain backdrop,
    // where blooms would break it up.
    const int row = int(rim) - 10;
    // Starts lo at the largest possible channel sum (3 × 255) and hi at zero. Across columns 40 to
    // 80 of the row ten pixels above the rim, for instance row 90 when rim reads 100.4, the spread
    // of red+green+blue sums must stay under 24.
    int lo = 3 * 255, hi = 0;
    for (int x = 40; x <= 80; ++x) {
        const QColor c = r.image.pixelColor(x, row);
        lo = std::min(lo, c.red() + c.green() + c.blue());
        hi = std::max(hi, c.red() + c.green() + c.blue());
    }
    EXPECT_LT(hi - lo, 24) << "row " << row;
}

TEST(ArrangementRender, HideAndIsolateRefuseNamesThatMatchNothing) {
    // The names are split at the comma and the second keeps its leading space, which the message
    // quotes as given; "blooms" matches, so only " vase" is named.
    PosellaRun run = runPosella({"--render", "x.png", "--hide", "blooms, vase"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "--hide: nothing named  vase. Known: posella, arrangement, blooms, foliage, vase, "
              "stems.submerged, fallenPetals, foliage.N, table, glass.water, glass.waterSurface, "
              "glass.surface\n");
    // With --isolate both unknown names are listed, in the order given.
    run = runPosella({"--render", "x.png", "--isolate", "nothing,nowhere"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "--isolate: nothing named nothing, nowhere.\n");
}

TEST(ArrangementRender, DesktopCardFaceIsolatedOnATransparentGround) {
    const Render r =
        render({"--desktop", "--occasion", "1", "--isolate", "placard1Face", "--width", "96",
                "--height", "96", "--supersample", "1", "--aa", "0", "--yaw", "3.9"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    int opaque = 0, clear = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) (r.image.pixelColor(x, y).alpha() > 200 ? opaque : clear)++;
    EXPECT_GT(opaque, 0);
    EXPECT_GT(clear, 96 * 96 / 2);  // most of the frame is the clear ground
}

TEST(SelfChecks, CardSeatsAndRebuildTime) {
    // Both card seats must report a yaw from which the card reads square.
    const PosellaRun seats = runPosella({"--card-seats", "--code", "0JR30-GPT8Y"});
    EXPECT_EQ(seats.status, 0) << seats.out << seats.err;
    EXPECT_NE(seats.out.find("card 0 reads square from yaw "), std::string::npos) << seats.out;
    EXPECT_NE(seats.out.find("card 1 reads square from yaw "), std::string::npos) << seats.out;
    // A budget of one microsecond is below any real rebuild, so the median fails and the run ends
    // with status 1.
    const PosellaRun slow =
        runPosella({"--rebuild-time", "1"}, {{"POSELLA_REBUILD_BUDGET_MS", "0.001"}});
    EXPECT_EQ(slow.status, 1) << slow.out;
    EXPECT_NE(slow.out.find("FAIL median "), std::string::npos) << slow.out;
}

// Golden pictures: small renders of three recipes compared with references kept in the tree.
// Another Mesa may differ in the last bits, so the comparison allows a small mean difference and
// a few stray pixels; a change that breaks the look moves far more.
struct Golden {
    const char* name;
    std::vector<std::string> arguments;
};

// Built once on first call and shared by every later call.
const std::vector<Golden>& goldens() {
    static const std::vector<Golden> list{
        {"romance-taper", {"--code", "70000-0G007"}},
        {"meadow-bubble-card", {"--code", "B0000-GG63P", "--occasion", "1"}},
        {"sunset-stone-desktop",
         {"--seed", "42", "--style", "4", "--vase", "2", "--tint", "3", "--desktop", "--over",
          "#d8dde6"}},
    };
    return list;
}

TEST(GoldenPictures, MatchTheReferences) {
    const QString dir = QString(POSELLA_SOURCE_DIR) + "/tests/app/golden";
    // With POSELLA_UPDATE_GOLDEN set, the renders are written as new references and nothing is
    // compared.
    const bool update = qEnvironmentVariableIsSet("POSELLA_UPDATE_GOLDEN");
    for (const Golden& g : goldens()) {
        std::vector<std::string> args = g.arguments;
        // The fixed size and quality follow each recipe's own flags; --fstop 0 is passed to every
        // render alike.
        for (const char* a : {"--width", "160", "--height", "160", "--supersample", "1", "--aa",
                              "4", "--fstop", "0"})
            args.push_back(a);
        const Render r = render(args);
        ASSERT_EQ(r.run.status, 0) << g.name << r.run.err;
        const QString path = dir + "/" + g.name + ".png";
        if (update) {
            QDir().mkpath(dir);
            ASSERT_TRUE(r.image.save(path));
            continue;
        }
        const QImage reference = QImage(path).convertToFormat(QImage::Format_RGBA8888);
        // A missing reference loads as a null image and fails here rather than in the size check.
        ASSERT_FALSE(reference.isNull()) << "missing " << path.toStdString();
        ASSERT_EQ(reference.size(), r.image.size());
        double sum = 0;
        int far = 0;
        for (int y = 0; y < reference.height(); ++y) {
            const uchar* a = reference.constScanLine(y);
            const uchar* b = r.image.constScanLine(y);
            // Compares every byte of the row, alpha included, hence width times four.
            for (int x = 0; x < reference.width() * 4; ++x) {
                const int d = std::abs(int(a[x]) - int(b[x]));
                sum += d;
                // Counts channel bytes that differ by more than 48 out of 255.
                far += d > 48;
            }
        }
        // For 160 × 160 pixels there are 102 400 bytes: the sum of differences must stay under 204
        // 800 and the far bytes under 1 024.
        const double mean = sum / (reference.width() * reference.height() * 4.0);
        EXPECT_LT(mean, 2.0) << g.name;
        EXPECT_LT(far, reference.width() * reference.height() * 4 / 100) << g.name;
    }
}

}  // namespace
}  // namespace posella
