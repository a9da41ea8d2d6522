/*
 * Runs runGiftEmail in process, with string streams standing in for standard output and error,
 * inside a GiftHome fixture that supplies a scratch root and settings. Each test checks the exit
 * status, both streams and the files on disk. A refusal exits 1 and leaves no folder. A success
 * prints the code and then five written paths. A failure after the arguments pass prints "gift
 * failed: " and its cause. The painted portrait records every render call, so a test can show that
 * a refusal never reached rendering.
 */
#include "gift/gift_email.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gift_test_support.h"
#include "platform/settings.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

namespace fs = std::filesystem;
using namespace posella::testing;

// Holds one run's result. status starts at -1 and run always overwrites it with what runGiftEmail
// returned.
struct EmailRun {
    int status = -1;
    std::string out;
    std::string err;
};

class GiftEmailTest : public GiftHome {
  protected:
    PaintedPortrait portrait;

    // An empty entry, the default, falls back to the fixture's painted portrait. A test therefore
    // passes its own renderer only when it needs rendering to return something else.
    EmailRun run(const std::vector<std::string>& arguments, const PortraitRenderer& entry = {}) {
        std::ostringstream out, err;
        EmailRun r;
        r.status = runGiftEmail(arguments, entry ? entry : portrait.entry(), out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    // Builds the expected standard output of a success: "gift CODE", then the five files in the
    // writer's order, each indented two spaces. For folder /r and code A it gives "gift A\n
    // /r/posella-A.eml\n  /r/posella-A.html\n …" and ends with "/r/posella-A.png\n".
    std::string listing(const fs::path& folder, const std::string& code) {
        const std::string base = (folder / ("posella-" + code)).string();
        return "gift " + code + "\n  " + base + ".eml\n  " + base + ".html\n  " + base +
               "-mail.html\n  " + base + "-mail-inline.html\n  " + base + ".png\n";
    }
};

// Every case is refused before anything is written. The refusals are a missing or empty directory
// (even when a code is given), a malformed --code, and a malformed POSELLA_CODE when no flag is
// given. In the fifth case a valid POSELLA_CODE does not rescue a --code that is one character
// short.
TEST_F(GiftEmailTest, RefusalsExitWithStatusOneAndWriteNothing) {
    const std::string dir = (root / "out").string();
    struct Case {
        std::vector<std::string> arguments;
        const char* ambientCode;  // POSELLA_CODE, or null for unset
        std::string message;
    } cases[] = {
        {{"posella", "--gift-email"}, nullptr, "--gift-email requires a directory\n"},
        {{"posella", "--gift-email", ""}, nullptr, "--gift-email requires a directory\n"},
        {{"posella", "--gift-email", "--code", "0JR30-GPT8Y"},
         nullptr,
         "--gift-email requires a directory\n"},
        {{"posella", "--gift-email", dir, "--code", "NOT-A-CODE"},
         nullptr,
         "not a valid gift code: NOT-A-CODE\n"},
        {{"posella", "--gift-email", dir, "--code", "0JR30-GPT8"},
         "0JR30-GPT8Y",
         "not a valid gift code: 0JR30-GPT8\n"},
        {{"posella", "--gift-email", dir},
         "0JR30",
         "POSELLA_CODE=0JR30 is not a valid gift code\n"},
    };
    for (const auto& c : cases) {
        // Each case sets or clears POSELLA_CODE itself, because a value left over from the
        // previous case would change which code is read.
        if (c.ambientCode)
            setenv("POSELLA_CODE", c.ambientCode, 1);
        else
            unsetenv("POSELLA_CODE");
        const EmailRun r = run(c.arguments);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        // The folder must not exist at all and the portrait must have had no calls, so refusal
        // comes before both folder creation and rendering.
        EXPECT_FALSE(fs::exists(dir)) << c.message;
        EXPECT_TRUE(portrait.calls->empty());
    }
}

// The code is typed in lowercase with a space and comes back as "0JR30-GPT8Y" in both the listing
// and the file names. None of the three nested folders exists beforehand.
TEST_F(GiftEmailTest, WritesTheFilesAndListsThemInOrder) {
    const fs::path dir = root / "nested" / "gift" / "folder";
    const EmailRun r =
        run({"posella", "--gift-email", dir.string(), "--code", "0jr30 gpt8y", "--note",
             "Happy birthday!\nLove, B.", "--from", "Bea", "--to", "Ann Lee <ann@example.com>"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, listing(dir, "0JR30-GPT8Y"));
    for (const char* suffix : {".eml", ".html", "-mail.html", "-mail-inline.html", ".png"})
        EXPECT_TRUE(fs::is_regular_file(dir / (std::string("posella-0JR30-GPT8Y") + suffix)));
    const std::string eml = readFile(dir / "posella-0JR30-GPT8Y.eml");
    // The .eml must begin with To and then Subject, each ending in CR LF; the subject is built
    // from the --from name.
    EXPECT_TRUE(
        eml.starts_with("To: Ann Lee <ann@example.com>\r\n"
                        "Subject: Bea sent you a posella\r\n"));
    // The note's line break reaches the HTML file unchanged.
    EXPECT_NE(readFile(dir / "posella-0JR30-GPT8Y.html").find("Happy birthday!\nLove, B."),
              std::string::npos);
    // An explicit folder: the default area is neither made nor pruned.
    EXPECT_FALSE(fs::exists(giftsFolder()));
}

// Checks the order of sources. --code wins over POSELLA_CODE, even an invalid one. Without the
// flag, "zzzzz73zqb" from the environment is normalised to "ZZZZZ-73ZQB". An empty or unset
// POSELLA_CODE falls through to the recipe stored in settings, here the recipe with seed 4242.
TEST_F(GiftEmailTest, TheCodeComesFromTheFlagThenTheEnvironmentThenTheStoredRecipe) {
    PosellaRecipe stored;
    stored.seed = 4242;
    settings().setString("recipe", encodeGiftCode(stored));

    struct Case {
        std::vector<std::string> extra;
        const char* ambientCode;
        std::string code;
    } cases[] = {
        {{"--code", "0JR30-GPT8Y"}, "ZZZZZ-73ZQB", "0JR30-GPT8Y"},
        {{"--code", "0JR30-GPT8Y"}, "not a code", "0JR30-GPT8Y"},
        {{}, "zzzzz73zqb", "ZZZZZ-73ZQB"},
        {{}, "", encodeGiftCode(stored)},
        {{}, nullptr, encodeGiftCode(stored)},
    };
    int n = 0;
    for (const auto& c : cases) {
        if (c.ambientCode)
            setenv("POSELLA_CODE", c.ambientCode, 1);
        else
            unsetenv("POSELLA_CODE");
        // Each case writes to its own numbered folder, so one case's files never sit in another's
        // listing.
        const fs::path dir = root / ("out" + std::to_string(n++));
        std::vector<std::string> arguments = {"posella", "--gift-email", dir.string()};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const EmailRun r = run(arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, listing(dir, c.code));
    }
}

// Runs with root as the working directory and restores it right after the run. The relative
// "gifts/today/" is listed absolute under root, without the trailing slash.
TEST_F(GiftEmailTest, ARelativeFolderIsListedAsAnAbsolutePath) {
    const fs::path before = fs::current_path();
    fs::current_path(root);
    const EmailRun r = run({"posella", "--gift-email", "gifts/today/", "--code", "0JR30-GPT8Y"});
    fs::current_path(before);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listing(root / "gifts" / "today", "0JR30-GPT8Y"));
}

// Three failures that come after the arguments pass. The first is a folder under a regular file,
// reported with the system's "Not a directory". The second is a renderer that returns no bytes.
// The third is an .eml path that is already a directory, reported as a write failure ending in "Is
// a directory". Each exits 1 and prints nothing to standard output.
TEST_F(GiftEmailTest, FailuresAreReportedAsGiftFailed) {
    writeFile(root / "plain-file", "x");
    const fs::path underFile = root / "plain-file" / "gifts";
    EmailRun r = run({"posella", "--gift-email", underFile.string(), "--code", "0JR30-GPT8Y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gift failed: " + underFile.string() + ": Not a directory\n");
    EXPECT_EQ(r.out, "");

    r = run({"posella", "--gift-email", (root / "out").string(), "--code", "0JR30-GPT8Y"},
            [](const PosellaRecipe&) { return std::optional<QByteArray>(); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gift failed: The posella could not be rendered.\n");
    EXPECT_EQ(r.out, "");

    fs::create_directories(root / "blocked" / "posella-0JR30-GPT8Y.eml");
    r = run({"posella", "--gift-email", (root / "blocked").string(), "--code", "0JR30-GPT8Y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gift failed: The gift could not be written: " +
                         (root / "blocked" / "posella-0JR30-GPT8Y.eml").string() +
                         ": Is a directory\n");
}

}  // namespace
}  // namespace posella
