// The gift e-mail writer run as a process of its own on a clean home, the way the posella
// executable runs it for "--gift-email": real standard output and error and exit statuses.
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gift/gift_message.h"
#include "gift_test_support.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

namespace fs = std::filesystem;
using namespace posella::testing;

// Converts the test's std::string arguments into the QStringList that QProcess::start takes,
// keeping their order.
QStringList qlist(const std::vector<std::string>& items) {
    QStringList list;
    for (const auto& item : items) list << QString::fromStdString(item);
    return list;
}

// Holds what one run of the driver left behind. The status stays -1 unless the child exited
// normally, so a crash never passes for exit code 0.
struct DriverRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The gift e-mail writer in a process of its own with a home of nothing but empty folders.
DriverRun runDriver(const QTemporaryDir& home, const std::vector<std::string>& arguments,
                    const QString& portrait = QStringLiteral("painted")) {
    // Starts from the test's own environment, drops the POSELLA_ variables and points HOME and
    // both XDG homes into the temporary folder, so the child sees that folder as its home.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"POSELLA_CODE", "POSELLA_DIAGNOSE", "POSELLA_DETAIL", "POSELLA_LENS"})
        env.remove(name);
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    // The offscreen platform lets Qt run without a display. GIFT_DRIVER_PORTRAIT picks the
    // portrait source: "painted" by default and "offline" in TheRealPortrait.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("GIFT_DRIVER_PORTRAIT", portrait);
    QProcess process;
    EXPECT_TRUE(QFileInfo(QStringLiteral(GIFT_EMAIL_DRIVER)).isExecutable());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    process.start(QStringLiteral(GIFT_EMAIL_DRIVER), qlist(arguments));
    // Waits up to 600000 ms, which is ten minutes. Both output streams are read only after the
    // child has finished.
    EXPECT_TRUE(process.waitForFinished(600000));
    DriverRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// Builds the exact standard output expected: a "gift CODE" line, then the five written paths in a
// fixed order, each indented by two blanks. For example, folder/posella-0JR30-GPT8Y.eml comes
// first and the .png comes last.
std::string listing(const fs::path& folder, const std::string& code) {
    const std::string base = (folder / ("posella-" + code)).string();
    return "gift " + code + "\n  " + base + ".eml\n  " + base + ".html\n  " + base +
           "-mail.html\n  " + base + "-mail-inline.html\n  " + base + ".png\n";
}

TEST(GiftEmailProcess, OnACleanHomeWritesTheFiveFilesAndListsThem) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const fs::path root = home.path().toStdString();
    const DriverRun run =
        runDriver(home, {"posella", "--gift-email", "gifts", "--code", "0JR30-GPT8Y", "--from",
                         "Bea", "--to", "ann@example.com", "--note", "Happy birthday!"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, listing(root / "gifts", "0JR30-GPT8Y"));
    for (const char* suffix : {".eml", ".html", "-mail.html", "-mail-inline.html", ".png"})
        EXPECT_GT(fs::file_size(root / "gifts" / (std::string("posella-0JR30-GPT8Y") + suffix)),
                  0u);
    // With the "painted" portrait, the PNG on disk matches paintedPNG() byte for byte. Because an
    // output folder was named, nothing is written under data/Posella/Gifts.
    EXPECT_EQ(readFile(root / "gifts" / "posella-0JR30-GPT8Y.png"), paintedPNG().toStdString());
    EXPECT_FALSE(fs::exists(root / "data" / "Posella" / "Gifts"));
}

TEST(GiftEmailProcess, WithoutACodeTheApplicationsRecipeIsUsedAndNothingIsStored) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const fs::path root = home.path().toStdString();
    const DriverRun run = runDriver(home, {"posella", "--gift-email", (root / "out").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(run.out.starts_with("gift ")) << run.out;
    // Skips the five characters of "gift " and takes the 11 characters of a code shaped like
    // "0JR30-GPT8Y": five characters, a dash, then five more.
    const std::string code = run.out.substr(5, 11);
    const auto recipe = decodeGiftCode(code);
    ASSERT_TRUE(recipe.has_value()) << code;
    // A fresh random recipe of the application: 18…23 flowers and no occasion.
    EXPECT_GE(recipe->flowerCount, 18);
    EXPECT_LE(recipe->flowerCount, 23);
    EXPECT_EQ(run.out, listing(root / "out", code));
    // A headless run stores nothing.
    EXPECT_FALSE(fs::exists(root / "config" / "Posella" / "Posella.conf"));
}

TEST(GiftEmailProcess, TheRealPortrait) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const fs::path root = home.path().toStdString();
    const DriverRun run = runDriver(
        home, {"posella", "--gift-email", (root / "out").string(), "--code", "0JR30-GPT8Y"},
        QStringLiteral("offline"));
    // A build whose offline runner reports that it cannot render skips this test instead of
    // failing it. Any other non-zero status still fails at the assertion below.
    if (run.status != 0 &&
        run.err.find("rendering is not available in this build") != std::string::npos)
        GTEST_SKIP() << "this build's offline runner cannot render yet: " << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string listed = listing(root / "out", "0JR30-GPT8Y");
    // Using ends_with rather than equality lets other standard output come before the listing.
    EXPECT_TRUE(run.out.ends_with(listed)) << run.out;
    const QImage portrait(
        QString::fromStdString((root / "out" / "posella-0JR30-GPT8Y.png").string()));
    // The rendered portrait must be 1200 by 1200 pixels, and the inline mail page must carry that
    // same PNG as a data URL.
    EXPECT_EQ(portrait.size(), QSize(1200, 1200));
    EXPECT_TRUE(readFile(root / "out" / "posella-0JR30-GPT8Y-mail-inline.html")
                    .find(pngDataURL(QByteArray::fromStdString(
                        readFile(root / "out" / "posella-0JR30-GPT8Y.png")))) != std::string::npos);
}

}  // namespace
}  // namespace posella
