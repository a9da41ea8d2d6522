/*
 * Tests for GiftComposer, which turns a recipe, a note, a sender and a recipient into five files
 * named by the gift's code: a PNG, an .eml, a browser page, a mail body and a mail body with the
 * picture inlined. The files go into a folder the caller gives or, when none is given, into a
 * per-code folder under the gift home. That default area is kept to twelve folders by modification
 * date. compose reports a Draft, a Failure or a FolderError in one ComposeResult. The fixture's
 * PaintedPortrait stands in for the renderer and records each recipe it is asked for. The commit
 * hook lets one test stop a compose between files.
 */
#include "gift/gift_composer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gift/gift_message.h"
#include "gift_test_support.h"
#include "platform/atomic_file.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

namespace fs = std::filesystem;
using namespace posella::testing;

// Every field is fixed, so the default seed 123456 always yields the code 0JR30-GPT8Y that the
// tests spell out. Different seeds give different codes, and so different default folders.
PosellaRecipe recipe(uint32_t seed = 123456) {
    PosellaRecipe r;
    r.seed = seed;
    r.styleID = 2;
    r.flowerCount = 20;
    r.vaseStyle = VaseStyle(1);
    r.tint = GlassTint(3);
    r.occasion = Occasion(4);
    return r;
}

// Only direct entries are listed, by name alone. Hidden entries and links to nothing are included,
// since the iterator reports the link itself. The set makes comparisons independent of listing
// order.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// portrait is declared before composer, so it is already constructed when composer's initializer
// calls portrait.entry().
class GiftComposerTest : public GiftHome {
  protected:
    PaintedPortrait portrait;
    GiftComposer composer{portrait.entry()};

    // On any result other than a Draft this records a non-fatal failure carrying the error text
    // and returns an empty Draft. Later checks then fail on default values instead of reading
    // through a null pointer.
    Draft composeInto(const std::optional<fs::path>& folder, const PosellaRecipe& r = recipe(),
                      const std::string& note = "Happy birthday!", const std::string& from = "Bea",
                      const std::string& to = "ann@example.com") {
        ComposeResult result = composer.compose(r, note, from, to, folder);
        const Draft* draft = std::get_if<Draft>(&result);
        EXPECT_NE(draft, nullptr) << errorDescription(result);
        return draft ? *draft : Draft{};
    }
};

// A FolderError reads as the path, a colon and the error_code's message. A Draft has no error and
// so gives the empty string.
TEST(GiftComposerRules, FailureDescriptions) {
    EXPECT_EQ(Failure::renderFailed().description(), "The posella could not be rendered.");
    EXPECT_EQ(Failure::writeFailed("/g/posella-X.eml: No space left on device").description(),
              "The gift could not be written: /g/posella-X.eml: No space left on device");
    EXPECT_EQ(errorDescription(ComposeResult{Failure::renderFailed()}),
              "The posella could not be rendered.");
    EXPECT_EQ(errorDescription(ComposeResult{FolderError{
                  "/d/Posella/Gifts/X", std::make_error_code(std::errc::permission_denied)}}),
              "/d/Posella/Gifts/X: Permission denied");
    EXPECT_EQ(errorDescription(ComposeResult{Draft{}}), "");
}

// The last case shows that the word "example" inside a host name does not by itself trigger the
// warning.
TEST(GiftComposerRules, PlaceholderWarning) {
    struct Case {
        std::string page;
        bool warns;
    } cases[] = {
        {"https://posella.app/download", false},
        {"https://apps.apple.com/app/posella/id0000000000", true},
        {"https://example.com/posella", true},
        {"https://www.example.org/download?from=mail", true},
        {"https://downloads.example.net/", true},
        {"https://posella-example.app/download", false},
    };
    for (const auto& c : cases) {
        const auto warning = placeholderWarning(c.page);
        EXPECT_EQ(warning.has_value(), c.warns) << c.page;
        if (warning) {
            EXPECT_EQ(*warning,
                      "Posella: the gift mail's download button is still the "
                      "placeholder (" +
                          c.page + "). See GiftConfig.");
        }
    }
    // The configured download page must not itself be one that warns.
    EXPECT_FALSE(placeholderWarning(GiftConfig::downloadPage));
}

// All five file names derive from the code alone, with suffixes telling the outputs apart.
TEST_F(GiftComposerTest, WritesTheFiveFilesOfOneGift) {
    const fs::path folder = root / "out";
    fs::create_directories(folder);
    const Draft draft = composeInto(folder);
    const std::string code = "0JR30-GPT8Y";

    EXPECT_EQ(draft.code, code);
    EXPECT_EQ(draft.directory, folder);
    EXPECT_EQ(draft.eml, folder / "posella-0JR30-GPT8Y.eml");
    EXPECT_EQ(draft.html, folder / "posella-0JR30-GPT8Y.html");
    EXPECT_EQ(draft.mailHTML, folder / "posella-0JR30-GPT8Y-mail.html");
    EXPECT_EQ(draft.mailStandaloneHTML, folder / "posella-0JR30-GPT8Y-mail-inline.html");
    EXPECT_EQ(draft.image, folder / "posella-0JR30-GPT8Y.png");
    EXPECT_EQ(draft.subject, "Bea sent you a posella");
    EXPECT_EQ(draft.recipient, "ann@example.com");
    EXPECT_EQ(
        namesIn(folder),
        (std::set<std::string>{"posella-0JR30-GPT8Y.eml", "posella-0JR30-GPT8Y.html",
                               "posella-0JR30-GPT8Y-mail.html",
                               "posella-0JR30-GPT8Y-mail-inline.html", "posella-0JR30-GPT8Y.png"}));

    // The portrait was asked for once, for the gift's own recipe, and no temporary file is left.
    ASSERT_EQ(portrait.calls->size(), 1u);
    // The recipe the renderer received must encode back to the draft's code, so the picture
    // belongs to this gift.
    EXPECT_EQ(encodeGiftCode(portrait.calls->front()), code);
    // Any temporary file left behind would show up here as a name starting with a dot.
    for (const auto& name : namesIn(folder)) EXPECT_FALSE(name.starts_with(".")) << name;

    // The message is rebuilt from the same inputs, so each file can be compared whole against
    // GiftMessage's own output.
    const QByteArray png = paintedPNG();
    const GiftMessage message{code, "Happy birthday!",        "Bea", "ann@example.com",
                              png,  "posella-0JR30-GPT8Y.png"};
    const std::string html = readFile(draft.html);
    EXPECT_EQ(html.find("cid:"), std::string::npos);
    EXPECT_NE(html.find("<img src=\"" + pngDataURL(png) + "\""), std::string::npos);
    std::string expectedPage = message.html();
    // The length replaced is 4 for "cid:" plus the content ID, so exactly the one reference in the
    // mail markup becomes the data URL.
    expectedPage.replace(expectedPage.find("cid:" + message.contentID()),
                         4 + message.contentID().size(), pngDataURL(png));
    EXPECT_EQ(html, expectedPage);

    // The mail body holds only the marker block: an invisible separator, U+2063, and no image or
    // base64 data.
    const std::string mail = readFile(draft.mailHTML);
    EXPECT_EQ(mail, message.mailHTML(markerBlock()));
    EXPECT_NE(mail.find("\u2063"), std::string::npos);
    EXPECT_EQ(mail.find("<img"), std::string::npos);
    EXPECT_EQ(mail.find("base64"), std::string::npos);

    EXPECT_EQ(readFile(draft.mailStandaloneHTML), message.mailHTML(inlineBlock(png)));
    EXPECT_NE(readFile(draft.mailStandaloneHTML).find(pngDataURL(png)), std::string::npos);

    // Headers use CRLF endings, and To comes before Subject when a recipient is given.
    const std::string eml = readFile(draft.eml);
    EXPECT_TRUE(eml.starts_with("To: ann@example.com\r\nSubject: Bea sent you a posella\r\n"));
    EXPECT_EQ(readFile(draft.image), png.toStdString());

    // An explicit folder is the caller's: nothing appears in the default area.
    EXPECT_FALSE(fs::exists(giftsFolder()));
}

// Composing the same recipe twice into the default area lands in the same code-named folder and
// overwrites its five files.
TEST_F(GiftComposerTest, TheDefaultFolderIsNamedByTheCodeAndReused) {
    const Draft first = composeInto(std::nullopt);
    const fs::path folder = giftsFolder() / "0JR30-GPT8Y";
    EXPECT_EQ(first.directory, folder);
    EXPECT_EQ(first.eml, folder / "posella-0JR30-GPT8Y.eml");
    const std::string firstEml = readFile(first.eml);

    const Draft second = composeInto(std::nullopt, recipe(), "Another note", "Cy", "");
    EXPECT_EQ(second.directory, folder);
    EXPECT_EQ(namesIn(giftsFolder()), std::set<std::string>{"0JR30-GPT8Y"});
    EXPECT_EQ(namesIn(folder).size(), 5u);
    // The five files are rewritten, not added to.
    const std::string secondEml = readFile(second.eml);
    EXPECT_NE(secondEml, firstEml);
    // The recipient is empty here, so the .eml starts directly with Subject and has no To line.
    EXPECT_TRUE(secondEml.starts_with("Subject: Cy sent you a posella\r\n"));
    EXPECT_NE(readFile(second.html).find("Another note"), std::string::npos);
    EXPECT_EQ(readFile(second.html).find("Happy birthday!"), std::string::npos);
}

// The pruning limit is twelve folders. Folder i is dated 60 − i minutes ago, so codes[0], at 60
// minutes, is the oldest and codes[11], at 49 minutes, the newest.
TEST_F(GiftComposerTest, ThirteenGiftsLeaveTwelveFoldersAndTheOldestGoes) {
    std::vector<std::string> codes;
    for (uint32_t seed = 1; seed <= 12; ++seed)
        codes.push_back(composeInto(std::nullopt, recipe(seed)).code);
    ASSERT_EQ(namesIn(giftsFolder()).size(), 12u);

    // Date them a minute apart, the first composed the oldest; the ages are set rather than
    // waited for, since composes a few milliseconds apart may share a timestamp.
    const auto now = fs::file_time_type::clock::now();
    for (size_t i = 0; i < codes.size(); ++i)
        fs::last_write_time(giftsFolder() / codes[i], now - std::chrono::minutes(60 - i));

    // Making the thirteenth folder would give 13, so the oldest, codes[0], is removed.
    const Draft thirteenth = composeInto(std::nullopt, recipe(13));
    std::set<std::string> expected(codes.begin() + 1, codes.end());
    expected.insert(thirteenth.code);
    EXPECT_EQ(namesIn(giftsFolder()), expected);

    // A fourteenth gift keeps twelve and drops the next oldest.
    composeInto(std::nullopt, recipe(14));
    expected.erase(codes[1]);
    // The fourteenth Draft is discarded, so its code is recomputed from the recipe.
    expected.insert(encodeGiftCode(recipe(14)));
    EXPECT_EQ(namesIn(giftsFolder()), expected);
}

// Recomposing codes[0] must refresh its folder's date, so the thirteenth gift evicts codes[1]
// instead.
TEST_F(GiftComposerTest, RecomposingAGiftMakesItTheNewest) {
    std::vector<std::string> codes;
    for (uint32_t seed = 1; seed <= 12; ++seed)
        codes.push_back(composeInto(std::nullopt, recipe(seed)).code);
    const auto now = fs::file_time_type::clock::now();
    for (size_t i = 0; i < codes.size(); ++i)
        fs::last_write_time(giftsFolder() / codes[i], now - std::chrono::minutes(60 - i));
    // The oldest gift is composed again: its folder must count as new from now on.
    composeInto(std::nullopt, recipe(1));
    composeInto(std::nullopt, recipe(13));
    EXPECT_TRUE(fs::exists(giftsFolder() / codes[0]));
    EXPECT_FALSE(fs::exists(giftsFolder() / codes[1]));
    EXPECT_EQ(namesIn(giftsFolder()).size(), 12u);
}

// The tally is eleven dated folders, the new gift, the undatable link and the hidden .cache. The
// link goes first, leaving twelve visible folders plus .cache, which is 13 names.
TEST_F(GiftComposerTest, AnEntryWithoutADateIsRemovedFirstAndHiddenOnesStay) {
    fs::create_directories(giftsFolder());
    // A link to nothing has no modification date to read.
    fs::create_symlink(root / "gone", giftsFolder() / "00000-0000D");
    fs::create_directories(giftsFolder() / ".cache");
    const auto now = fs::file_time_type::clock::now();
    for (uint32_t seed = 1; seed <= 11; ++seed) {
        const fs::path folder = giftsFolder() / encodeGiftCode(recipe(seed));
        fs::create_directories(folder);
        fs::last_write_time(folder, now - std::chrono::hours(seed));
    }
    // .cache is the oldest entry by far, yet it survives, so hidden entries are not counted or
    // pruned.
    fs::last_write_time(giftsFolder() / ".cache", now - std::chrono::hours(100));

    const Draft draft = composeInto(std::nullopt, recipe(99));
    const std::set<std::string> names = namesIn(giftsFolder());
    EXPECT_FALSE(names.count("00000-0000D"));
    EXPECT_TRUE(names.count(".cache"));
    EXPECT_TRUE(names.count(draft.code));
    for (uint32_t seed = 1; seed <= 11; ++seed)
        EXPECT_TRUE(names.count(encodeGiftCode(recipe(seed))));
    EXPECT_EQ(names.size(), 13u);
}

TEST_F(GiftComposerTest, AnExplicitFolderNeverPrunes) {
    for (uint32_t seed = 1; seed <= 15; ++seed)
        fs::create_directories(giftsFolder() / encodeGiftCode(recipe(seed)));
    const fs::path folder = root / "elsewhere";
    fs::create_directories(folder);
    composeInto(folder);
    EXPECT_EQ(namesIn(giftsFolder()).size(), 15u);
}

// A plain file where the Posella folder belongs makes folder creation fail with ENOTDIR. The error
// names the gift's own folder.
TEST_F(GiftComposerTest, TheDefaultFolderThatCannotBeMadeIsThePlatformsError) {
    writeFile(dataHome / "Posella", "a file where the folder belongs");
    const ComposeResult result = composer.compose(recipe(), "", "", "", std::nullopt);
    const auto* error = std::get_if<FolderError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error, std::make_error_code(std::errc::not_a_directory));
    EXPECT_EQ(errorDescription(result),
              (giftsFolder() / "0JR30-GPT8Y").string() + ": Not a directory");
    // The folder is made before rendering, so a folder failure never reaches the renderer.
    EXPECT_TRUE(portrait.calls->empty());
}

// The three cases are an empty optional, bytes that do not decode as PNG, and an empty
// PortraitRenderer. Each maps to renderFailed.
TEST_F(GiftComposerTest, RenderFailures) {
    const fs::path folder = root / "out";
    fs::create_directories(folder);
    struct Case {
        const char* what;
        PortraitRenderer entry;
    } cases[] = {
        {"no picture", [](const PosellaRecipe&) { return std::optional<QByteArray>(); }},
        {"bytes that are not a PNG",
         [](const PosellaRecipe&) { return std::optional<QByteArray>("GIF89a not a portrait"); }},
        {"no renderer at all", PortraitRenderer{}},
    };
    for (const auto& c : cases) {
        fs::remove(folder / "posella-0JR30-GPT8Y.png");
        const ComposeResult result = GiftComposer(c.entry).compose(recipe(), "", "", "", folder);
        EXPECT_EQ(std::get_if<Failure>(&result) ? *std::get_if<Failure>(&result) : Failure{},
                  Failure::renderFailed())
            << c.what;
        // Nothing is written after a render failure; the .eml is the file checked.
        EXPECT_FALSE(fs::exists(folder / "posella-0JR30-GPT8Y.eml")) << c.what;
    }
}

// The browser page carries the picture itself; a note that quotes the picture's reference text
// still reads as typed.
TEST_F(GiftComposerTest, TheBrowserPageReplacesOnlyThePicturesReference) {
    const fs::path folder = root / "quoted";
    fs::create_directories(folder);
    const std::string reference = "cid:posella-0JR30-GPT8Y@posella.app";
    // The note quotes the picture's cid reference twice, to check that only the markup's own
    // reference is replaced.
    const Draft draft = composeInto(folder, recipe(), "see " + reference + " and " + reference);
    const std::string html = readFile(draft.html);
    const std::string dataURL = pngDataURL(paintedPNG());
    EXPECT_NE(html.find("see " + reference + " and " + reference), std::string::npos);
    size_t pictures = 0;
    // Counting overlapping matches from at + 1 confirms the data URL appears exactly once.
    for (size_t at = html.find(dataURL); at != std::string::npos; at = html.find(dataURL, at + 1))
        ++pictures;
    EXPECT_EQ(pictures, 1u);
    EXPECT_NE(html.find("<img src=\"" + dataURL + "\""), std::string::npos);
}

// A shared folder may hold links planted by someone else: composing replaces each link with the
// gift's own file and never writes through it to the file it points at.
TEST_F(GiftComposerTest, PlantedLinksAreReplacedNotFollowed) {
    const fs::path folder = root / "shared";
    fs::create_directories(folder);
    const std::vector<std::string> names = {
        "posella-0JR30-GPT8Y.png", "posella-0JR30-GPT8Y.eml", "posella-0JR30-GPT8Y.html",
        "posella-0JR30-GPT8Y-mail.html", "posella-0JR30-GPT8Y-mail-inline.html"};
    for (const auto& name : names) {
        writeFile(root / ("victim-" + name), "precious " + name);
        fs::create_symlink(root / ("victim-" + name), folder / name);
    }
    composeInto(folder);
    for (const auto& name : names) {
        EXPECT_EQ(readFile(root / ("victim-" + name)), "precious " + name) << name;
        // Each link is replaced by a real, non-empty file, while the file it pointed to keeps its
        // old text.
        EXPECT_FALSE(fs::is_symlink(folder / name)) << name;
        EXPECT_GT(fs::file_size(folder / name), 0u) << name;
    }
    EXPECT_EQ(namesIn(folder), std::set<std::string>(names.begin(), names.end()))
        << "no temporary file is left";
}

// A compose killed at any point leaves every file of the previous gift whole or the new one
// complete, never an empty or cut file.
TEST_F(GiftComposerTest, AComposeKilledAtEachFileLeavesWholeFiles) {
    // The hook runs before each file is committed, in the order png, eml, html, mail, inline.
    // killAt = k lets the first k files commit and kills the process before file k. For example,
    // killAt = 2 leaves a new png and .eml and the old html and mail files.
    const fs::path folder = root / "again";
    fs::create_directories(folder);
    const Draft before = composeInto(folder, recipe(), "the old note");
    const std::vector<fs::path> files = {before.image, before.eml, before.html, before.mailHTML,
                                         before.mailStandaloneHTML};
    std::vector<std::string> old;
    for (const auto& path : files) old.push_back(readFile(path));
    for (size_t killAt = 0; killAt < files.size(); ++killAt) {
        // The kill happens in a forked child, so the test process survives and can inspect the
        // folder.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto count = std::make_shared<size_t>(0);
            setBeforeCommitHookForTesting([count, killAt](const fs::path&) {
                if ((*count)++ == killAt) raise(SIGKILL);
            });
            composer.compose(recipe(), "the new note", "Bea", "ann@example.com", folder);
            // This is reached only if no kill happened. The status check below then fails, because
            // the child exited normally.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << killAt;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string now = readFile(files[i]);
            // The PNG comes from the same recipe and renderer before and after, so whole old and
            // whole new content are identical.
            if (i == 0) {
                EXPECT_EQ(now, paintedPNG().toStdString()) << "the same picture, whole";
            } else if (i < killAt) {
                // The new file, renamed into place whole before the kill.
                EXPECT_NE(now, old[i]) << files[i];
                // An .eml is complete when it ends with the closing MIME boundary line. The HTML
                // files are complete when they contain the new note.
                const bool complete = i == 1 ? now.ends_with("--\r\n")
                                             : now.find("the new note") != std::string::npos;
                EXPECT_TRUE(complete) << files[i];
            } else {
                EXPECT_EQ(now, old[i]) << files[i] << " was not touched before the kill";
            }
        }
        // Put the old gift back for the next round.
        for (size_t i = 0; i < files.size(); ++i) writeFile(files[i], old[i]);
    }
}

// Writes run in the fixed order png, eml, html, mail, inline. A folder occupying one name fails
// that write with EISDIR, stops the compose there, and leaves the earlier files whole.
TEST_F(GiftComposerTest, TheFirstFailingWriteEndsTheComposeAndEarlierFilesStay) {
    struct Case {
        std::string blocked;               // made a folder, so it cannot be written as a file
        std::vector<std::string> written;  // the files on disk afterwards
    } cases[] = {
        {"posella-0JR30-GPT8Y.eml", {"posella-0JR30-GPT8Y.png"}},
        {"posella-0JR30-GPT8Y.html", {"posella-0JR30-GPT8Y.png", "posella-0JR30-GPT8Y.eml"}},
        {"posella-0JR30-GPT8Y-mail.html",
         {"posella-0JR30-GPT8Y.png", "posella-0JR30-GPT8Y.eml", "posella-0JR30-GPT8Y.html"}},
        {"posella-0JR30-GPT8Y-mail-inline.html",
         {"posella-0JR30-GPT8Y.png", "posella-0JR30-GPT8Y.eml", "posella-0JR30-GPT8Y.html",
          "posella-0JR30-GPT8Y-mail.html"}},
    };
    for (const auto& c : cases) {
        const fs::path folder = root / ("blocked-" + c.blocked);
        // Each case gets its own folder, so files from an earlier case cannot mask what this one
        // wrote.
        fs::create_directories(folder / c.blocked);
        const ComposeResult result = composer.compose(recipe(), "", "", "", folder);
        const auto* failure = std::get_if<Failure>(&result);
        ASSERT_NE(failure, nullptr) << c.blocked;
        EXPECT_EQ(failure->kind, Failure::Case::writeFailed);
        EXPECT_EQ(failure->description(), "The gift could not be written: " +
                                              (folder / c.blocked).string() + ": Is a directory");
        std::set<std::string> expected(c.written.begin(), c.written.end());
        expected.insert(c.blocked);
        EXPECT_EQ(namesIn(folder), expected) << c.blocked;
        // Earlier files must have real content, not just exist as empty placeholders.
        for (const auto& name : c.written) EXPECT_GT(fs::file_size(folder / name), 0u) << name;
    }
}

}  // namespace
}  // namespace posella
