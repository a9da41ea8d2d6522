// The export as the command line runs it: the report line, the files it leaves, its refusals and
// their exit statuses, and the settings it never writes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "app/flags.h"
#include "app/run_posella.h"

namespace posella {
namespace {

// Both formats are written into the same folder, so after the .gltf run it also still holds the
// .glb from the first run, next to the new .bin.
TEST(ExportCommandLine, WritesTheFileAndReportsItsSizeAndTriangles) {
    QTemporaryDir home;
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList files;  // what the folder holds afterwards
    };
    for (const Case& c : {Case{"bouquet.glb", {"bouquet.glb"}},
                          Case{"bouquet.gltf", {"bouquet.bin", "bouquet.glb", "bouquet.gltf"}}}) {
        const QString path = dir.filePath(c.name);
        // The third argument hands runPosella the temporary home, which the last check inspects
        // for a settings file.
        const PosellaRun run = runPosella(
            {"--export", path.toStdString(), "--code", "0JR30-GPT8Y", "--count", "9"}, {}, &home);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // The captures in order are the path, the code and the counts of bytes, triangles, nodes,
        // meshes, materials and textures, followed by a bracketed list.
        const QRegularExpression line(
            "^exported (.+)  code=(\\S+)  (\\d+) bytes  (\\d+) triangles  (\\d+) nodes  "
            "(\\d+) meshes  (\\d+) materials  (\\d+) textures  \\[(.+)\\]\\n$");
        const auto match = line.match(QString::fromStdString(run.out));
        ASSERT_TRUE(match.hasMatch()) << run.out;
        qint64 size = QFileInfo(path).size();
        // For .gltf the reported byte count must cover the .bin as well as the .gltf itself.
        if (path.endsWith(".gltf")) size += QFileInfo(dir.filePath("bouquet.bin")).size();
        EXPECT_EQ(match.captured(3).toLongLong(), size);
        EXPECT_GT(match.captured(4).toLongLong(), 10000);
        // --count changes the recipe, so the code printed is the changed recipe's.
        EXPECT_NE(match.captured(2), "0JR30-GPT8Y");
        // Hidden files are listed too, so any stray file the export leaves, hidden or not, fails
        // the comparison.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), c.files);
    }
    // A headless run writes nothing to the settings.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("config/Posella/Posella.conf")));
}

// Status 1 is a bad gift code, 2 a flag problem and 4 a failed write. Each refusal must print
// nothing on standard output, and only the start of standard error is compared.
TEST(ExportCommandLine, RefusalsAndTheirStatuses) {
    QTemporaryDir dir;
    const std::string glb = dir.filePath("x.glb").toStdString();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string error;  // the start of standard error
    };
    // In both write cases the parent of the target is not an existing folder: /proc/posella, and
    // x.glb, which no case creates.
    const Case cases[] = {
        {{"--export", glb, "--code", "ZZZZZ-ZZZZZ"}, 1, "not a valid gift code: ZZZZZ-ZZZZZ\n"},
        {{"--export", dir.filePath("x.png").toStdString()},
         2,
         "--export " + dir.filePath("x.png").toStdString() +
             ": expected a file name ending in .glb or .gltf\n"},
        {{"--export", glb, "--fstop", "2"},
         2,
         "--export --fstop: --export does not read --fstop, and a flag accepted and then "
         "ignored answers the question that was asked with somebody else's answer.\n--export "
         "reads --card0, --card1, --code, --count, --desktop, --detail, --framing, --height, "
         "--occasion, --petal, --pitch, --placards, --seed, --style, --tint, --vase, --width, "
         "--with-studio, --yaw, --zoom. Try --help.\n\n"},
        {{"--render", "y.png", "--export", glb}, 2, "--export --render: --export does not read"},
        {{"--export", glb, "--card-fit"}, 2, "--export --card-fit: --export does not read"},
        {{"--export", glb, "--detail", "0"},
         2,
         "--detail 0: expected a number above 0 and at most 8\n"},
        {{"--export", glb, "--detail", "nine"},
         2,
         "--detail nine: expected a number above 0 and at most 8\n"},
        {{"--export", glb, "--count", "30"}, 2, "--count 30: expected an integer in 9...26\n"},
        {{"--render", "y.png", "--with-studio"}, 2, "--with-studio: only --export reads it"},
        {{"--export", "/proc/posella/x.glb"}, 4, "write failed: "},
        {{"--export", glb + "/inside.glb"}, 4, "write failed: "},
    };
    for (const Case& c : cases) {
        const PosellaRun run = runPosella(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments[1] << " " << run.err;
        EXPECT_TRUE(run.err.starts_with(c.error)) << run.err;
        EXPECT_EQ(run.out, "") << c.arguments[1];
    }
    // No case, not even the one writing under x.glb, may leave x.glb behind.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(glb)));
}

TEST(ExportCommandLine, TheHelpTextNamesTheNewFlags) {
    const std::string help = helpText();
    for (const char* piece :
         {"--export PATH              write the arrangement as glTF 2.0 and exit",
          "--with-studio              with --export:", "--detail F                 multiplier"})
        EXPECT_NE(help.find(piece), std::string::npos) << piece;
}

TEST(ExportCommandLine, DetailChangesTheTessellationOnly) {
    QTemporaryDir dir;
    // Every run uses seed 11 and count 9, so only the extra flags change the triangle count. If
    // the report line does not match, the capture is empty and the count comes back as 0.
    auto triangles = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> arguments{
            "--export", dir.filePath("d.glb").toStdString(), "--seed", "11", "--count", "9"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const PosellaRun run = runPosella(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        const auto match =
            QRegularExpression("  (\\d+) triangles  ").match(QString::fromStdString(run.out));
        return match.captured(1).toLongLong();
    };
    const long long plain = triangles({});
    const long long fine = triangles({"--detail", "2"});
    const long long coarse = triangles({"--detail", "0.5"});
    EXPECT_GT(fine, plain);
    EXPECT_LT(coarse, plain);
    // The flag wins over the environment variable.
    const PosellaRun run = runPosella({"--export", dir.filePath("e.glb").toStdString(), "--seed",
                                       "11", "--count", "9", "--detail", "1"},
                                      {{"POSELLA_DETAIL", "2"}});
    EXPECT_NE(run.out.find("  " + std::to_string(plain) + " triangles  "), std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace posella
