// The gift files read by programs Posella did not write: Python's standard email package reads
// the .eml as a mail program does, and Debian's Chromium opens the .html page.
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gift/gift_composer.h"
#include "gift/gift_message.h"
#include "gift/mime_headers.h"
#include "gift_test_support.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

namespace fs = std::filesystem;
using namespace posella::testing;

// Returns the JSON value's string, or an empty string when the value is missing or not a string,
// so a field the reader did not report fails the comparison instead of throwing.
std::string text(const QJsonValue& value) {
    return value.toString().toStdString();
}

// What Python's email package makes of an .eml file.
QJsonObject readByPython(const fs::path& eml) {
    // Runs the helper script with the .eml path as its only argument; the script is expected to
    // print one JSON object on standard output. EXPECT rather than ASSERT lets a timeout or a
    // non-zero exit still return what was printed. Output that is not valid JSON parses to an
    // empty object, so every later field check fails instead of crashing.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(POSELLA_SOURCE_DIR "/tests/gift/mime_peer.py"),
                  QString::fromStdString(eml.string())});
    // Waits up to 60 seconds.
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Checks a parsed message field by field against the GiftMessage it was written from. The `to`
// argument is compared only when given, and `date` is the Date header exactly as expected after
// time zone conversion.
void expectReadBackWhole(const QJsonObject& read, const GiftMessage& m,
                         const std::optional<std::string>& to, const std::string& date) {
    // Any defect the parser recorded, such as a malformed header or boundary, fails the test, and
    // the defects are printed in the failure message.
    EXPECT_EQ(read.value("defects").toArray().size(), 0)
        << QJsonDocument(read.value("defects").toArray()).toJson().toStdString();
    // Header names must come back in exactly this order. To is present only when the message has a
    // recipient, so an empty recipient must leave no To line at all.
    QStringList headers;
    if (!m.recipient.empty()) headers << "To";
    headers << "Subject"
            << "Date"
            << "X-Unsent"
            << "X-Mailer"
            << "MIME-Version"
            << "Content-Type";
    EXPECT_EQ(read.value("headers").toVariant().toStringList(), headers);
    EXPECT_EQ(text(read.value("subject")), m.subject());
    if (to) {
        EXPECT_EQ(text(read.value("to")), *to);
    }
    EXPECT_EQ(text(read.value("date")), date);
    EXPECT_EQ(text(read.value("contentType")), "multipart/related");
    EXPECT_EQ(text(read.value("relatedType")), "multipart/alternative");

    // The parts list holds every part in walk order: the outer related container, the alternative
    // container inside it, then plain text, HTML and the PNG. Anything other than exactly five
    // stops this helper.
    const QJsonArray parts = read.value("parts").toArray();
    ASSERT_EQ(parts.size(), 5);
    EXPECT_EQ(text(parts[0].toObject().value("type")), "multipart/related");
    EXPECT_EQ(text(parts[1].toObject().value("type")), "multipart/alternative");
    const QJsonObject plain = parts[2].toObject();
    EXPECT_EQ(text(plain.value("type")), "text/plain");
    EXPECT_EQ(text(plain.value("charset")), "utf-8");
    EXPECT_EQ(text(plain.value("text")), m.plainText());
    const QJsonObject html = parts[3].toObject();
    EXPECT_EQ(text(html.value("type")), "text/html");
    EXPECT_EQ(text(html.value("text")), m.html());
    const QJsonObject image = parts[4].toObject();
    EXPECT_EQ(text(image.value("type")), "image/png");
    // The image is compared as decoded bytes, so line wrapping of the base64 in the file does not
    // matter.
    EXPECT_EQ(QByteArray::fromBase64(image.value("base64").toString().toLatin1()), m.imageData);
    EXPECT_EQ(text(image.value("filename")), m.imageName);
    EXPECT_EQ(text(image.value("disposition")), "inline");
    // The picture the HTML asks for is the part that carries it.
    std::string contentID = text(image.value("contentID"));
    ASSERT_TRUE(contentID.starts_with("<") && contentID.ends_with(">")) << contentID;
    // Strips the angle brackets: "<abc>" has size 5, so substr(1, 3) gives "abc".
    contentID = contentID.substr(1, contentID.size() - 2);
    EXPECT_EQ(contentID, m.contentID());
    // The HTML must reference the image by that same id, or a mail program would show a broken
    // picture.
    EXPECT_NE(text(html.value("text")).find("src=\"cid:" + contentID + "\""), std::string::npos);
}

TEST(GiftPeers, PythonReadsEveryKindOfMessage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 18:42:51 UTC is rendered below in New York time, which is five hours behind in December,
    // giving the expected 13:42:51 -0500.
    const QDateTime date(QDate(2026, 12, 12), QTime(18, 42, 51), Qt::UTC);
    const QByteArray png = paintedPNG();
    const std::string longName =
        "Bartholomew Fitzgerald-Montgomery the Third of the Greater Little Wittering Society";
    struct Case {
        std::string senderName, note, recipient;
        std::optional<std::string> to;  // as Python reads it back; absent: not compared
    } cases[] = {
        {"Bea", "Happy birthday!", "ann@example.com", "ann@example.com"},
        {"", "", "", std::nullopt},
        {"Zoë Ångström-Ødegård", "Für dich 🌷\nzweite Zeile & <mehr>",
         "\"Zoë Smith\" <zoe@example.com>", "Zoë Smith <zoe@example.com>"},
        {"日本語のテキストはとても長くなることがありますので", "", "Ann Lee <ann@example.com>",
         "Ann Lee <ann@example.com>"},
        {longName, "", "  ann@example.com  ", "ann@example.com"},
        // Typed line breaks stay inside the header they were typed into.
        {"Eve\r\nBcc: victim@example.com", "", "ann@example.com\r\nBcc: victim@example.com",
         std::nullopt},
    };
    // n numbers the files and also serves as each case's seed, so each case encodes its gift code
    // from a different seed.
    int n = 0;
    for (const auto& c : cases) {
        PosellaRecipe recipe;
        recipe.seed = static_cast<uint32_t>(n);
        const std::string code = encodeGiftCode(recipe);
        const GiftMessage m{code,        c.note, c.senderName,
                            c.recipient, png,    "posella-" + code + ".png"};
        const fs::path eml =
            fs::path(dir.path().toStdString()) / ("m" + std::to_string(n++) + ".eml");
        writeFile(eml, m.mime(date, QTimeZone("America/New_York")).toStdString());
        // Labels any failure in this iteration with the case's sender name.
        SCOPED_TRACE(c.senderName);
        expectReadBackWhole(readByPython(eml), m, c.to, "Sat, 12 Dec 2026 13:42:51 -0500");
    }
}

// A mail program sends to every address of a typed list, encoded name or not, and reads every
// header of a message whose names are far too long for one line.
TEST(GiftPeers, PythonFindsEveryAddressOfAList) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDateTime date(QDate(2026, 12, 12), QTime(18, 42, 51), Qt::UTC);
    std::string many;
    std::vector<std::string> manyAddresses;
    for (int i = 0; i < 30; ++i) {
        manyAddresses.push_back("p" + std::to_string(i) + "@x.example");
        many += (i ? ", " : "") + std::string(i % 2 ? "Zoë " : "Ann ") + std::to_string(i) + " <" +
                manyAddresses.back() + ">";
    }
    const struct {
        std::string senderName, recipient;
        std::vector<std::string> addresses;
    } cases[] = {
        {"Bea", "Zoë <zoe@a.example>, Bob <bob@b.example>", {"zoe@a.example", "bob@b.example"}},
        {"Bea", "\"Lee, Zoë\" <zoe@a.example>, bob@b.example", {"zoe@a.example", "bob@b.example"}},
        {std::string(3000, 'n'), many, manyAddresses},
        {"Zoë " + std::string(2000, 'z'),
         std::string(200, 'a') + " <ann@example.com>",
         {"ann@example.com"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fixed code keeps the subject the same for every case, so only the names and addresses
        // vary.
        const std::string code = "0JR30-GPT8Y";
        const GiftMessage m{code, "", c.senderName, c.recipient, paintedPNG(), "p.png"};
        const QByteArray bytes = m.mime(date, QTimeZone::utc());
        // Splitting on LF leaves each line's CR in place, so 999 here means at most 998 octets of
        // content plus the CR.
        for (const QByteArray& line : bytes.split('\n'))
            EXPECT_LE(line.size(), 999) << "a line over 998 octets before its CR LF";
        const fs::path eml =
            fs::path(dir.path().toStdString()) / ("list" + std::to_string(n++) + ".eml");
        writeFile(eml, bytes.toStdString());
        const QJsonObject read = readByPython(eml);
        std::vector<std::string> found;
        for (const QJsonValue& address : read.value("addresses").toArray())
            found.push_back(text(address));
        // The recipient list can be thousands of characters long, so only its first 80 appear in
        // the failure message.
        EXPECT_EQ(found, c.addresses) << c.recipient.substr(0, 80);
        EXPECT_EQ(text(read.value("subject")), m.subject());
    }
}

TEST(GiftPeers, PythonReadsTheComposedEml) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path folder = dir.path().toStdString();
    PosellaRecipe recipe;
    recipe.seed = 123456;
    recipe.styleID = 2;
    recipe.flowerCount = 20;
    recipe.vaseStyle = VaseStyle(1);
    recipe.tint = GlassTint(3);
    recipe.occasion = Occasion(4);
    // Goes through the full compose path, which writes the .eml, the image and the HTML page into
    // the temporary folder.
    const ComposeResult result =
        GiftComposer(PaintedPortrait().entry())
            .compose(recipe, "Happy birthday!", "Zoë", "Zoë Smith <zoe@example.com>", folder);
    const auto* draft = std::get_if<Draft>(&result);
    ASSERT_NE(draft, nullptr) << errorDescription(result);
    const QJsonObject read = readByPython(draft->eml);
    // The message the compose is expected to have written: the gift code the recipe should encode
    // to, and the image file the compose saved.
    const GiftMessage m{"0JR30-GPT8Y",
                        "Happy birthday!",
                        "Zoë",
                        "Zoë Smith <zoe@example.com>",
                        QByteArray::fromStdString(readFile(draft->image)),
                        "posella-0JR30-GPT8Y.png"};
    // The Date line is the moment of the compose: read it back from the file.
    const std::string eml = readFile(draft->eml);
    // The offset 8 is the length of "\r\nDate: ". The search for the leading CR LF keeps a match
    // inside another header's value from being picked up.
    const size_t dateAt = eml.find("\r\nDate: ") + 8;
    expectReadBackWhole(read, m, "Zoë Smith <zoe@example.com>",
                        eml.substr(dateAt, eml.find("\r\n", dateAt) - dateAt));
    // Combined with the check in expectReadBackWhole, this shows the PNG in the mail, the saved
    // image file and the painted portrait are the same bytes.
    EXPECT_EQ(
        QByteArray::fromBase64(
            read.value("parts").toArray()[4].toObject().value("base64").toString().toLatin1()),
        paintedPNG());
}

// Headless Chromium as Debian ships it: no sandbox, no GPU, no network and a profile of its own.
struct Chromium {
    // A fresh profile per Chromium instance keeps runs from reading the user's browser state. Both
    // runs in a test share it.
    QTemporaryDir profile;

    // The fixed flags come first and the caller's arguments last, so the page URL ends the command
    // line. Waits up to two minutes and returns the same process it was given, so the caller can
    // read its output.
    QProcess* run(QProcess& process, const QStringList& arguments) {
        QStringList all = {"--headless",
                           "--no-sandbox",
                           "--disable-gpu",
                           "--disable-quic",
                           "--no-first-run",
                           "--disable-background-networking",
                           "--disable-component-update",
                           "--disable-sync",
                           "--hide-scrollbars",
                           "--force-device-scale-factor=1",
                           "--user-data-dir=" + profile.path()};
        all += arguments;
        process.setWorkingDirectory(profile.path());
        process.start(QStringLiteral("/usr/bin/chromium"), all);
        EXPECT_TRUE(process.waitForFinished(120000));
        return &process;
    }
};

// The bounding box of the pixels within tolerance of colour, and how many there are.
std::pair<QRect, int> findColour(const QImage& image, const QColor& colour, int tolerance = 6) {
    // A default QRect is null, and OR-ing a null rectangle with a pixel rectangle gives that pixel
    // rectangle, so the first match starts the box. If nothing matches, the result is a null
    // rectangle with a count of 0.
    QRect box;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // Each channel must be within tolerance, inclusive. Alpha is ignored.
            if (std::abs(p.red() - colour.red()) <= tolerance &&
                std::abs(p.green() - colour.green()) <= tolerance &&
                std::abs(p.blue() - colour.blue()) <= tolerance) {
                box |= QRect(x, y, 1, 1);
                ++count;
            }
        }
    }
    return {box, count};
}

TEST(GiftPeers, ChromiumShowsThePageWithItsPortraitCodeAndLinks) {
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/usr/bin/chromium")))
        << "Chromium is missing: run scripts/install-deps";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PosellaRecipe recipe;
    recipe.seed = 123456;
    recipe.styleID = 2;
    recipe.flowerCount = 20;
    recipe.vaseStyle = VaseStyle(1);
    recipe.tint = GlassTint(3);
    recipe.occasion = Occasion(4);
    const ComposeResult result =
        GiftComposer(PaintedPortrait().entry())
            .compose(recipe, "Happy birthday!", "Bea", "", fs::path(dir.path().toStdString()));
    const auto* draft = std::get_if<Draft>(&result);
    ASSERT_NE(draft, nullptr) << errorDescription(result);
    // Chromium is given the page as a file URL, so the page and its image load from the local
    // folder.
    const QString page =
        QUrl::fromLocalFile(QString::fromStdString(draft->html.string())).toString();

    Chromium chromium;
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    QProcess screenshot;
    // The window size fixes the screenshot size, which is checked below.
    chromium.run(screenshot, {"--window-size=800,1500", "--screenshot=" + shot, page});
    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << screenshot.readAllStandardError().toStdString();
    // GIFT_TEST_SCREENSHOT=path keeps a copy for a person to look at.
    if (const char* keep = std::getenv("GIFT_TEST_SCREENSHOT")) image.save(QString::fromUtf8(keep));
    EXPECT_EQ(image.size(), QSize(800, 1500));

    // The 24-pixel portrait is drawn 600 pixels wide: a green field around a magenta square a
    // third of its size (less the edges the scaling blends), in the middle of the page's width.
    const auto [field, fieldPixels] = findColour(image, portraitField);
    const auto [square, squarePixels] = findColour(image, portraitSquare);
    // The scale is 600 / 24 = 25 screen pixels per portrait pixel. A tolerance of 4 allows for
    // blended edge rows.
    EXPECT_NEAR(field.width(), 600, 4);
    EXPECT_NEAR(field.height(), 600, 4);
    EXPECT_NEAR(field.center().x(), 400, 4);
    // 600 × 600 = 360000 pixels, less the 200 × 200 = 40000 square, leaves 320000, so more than
    // 300000 still allows for some blending.
    EXPECT_GT(fieldPixels, 300000);
    // A third of 600 is 200. Scaling blends the edges into in-between colours, so about 190 is
    // expected, within 16.
    EXPECT_NEAR(square.width(), 190, 16);
    EXPECT_NEAR(square.height(), 190, 16);
    EXPECT_NEAR(square.center().x(), field.center().x(), 3);
    EXPECT_NEAR(square.center().y(), field.center().y(), 3);
    EXPECT_GT(squarePixels, 170 * 170);
    // The page's ground and the card's paper around it.
    EXPECT_GT(findColour(image, QColor(0xEF, 0xEA, 0xE0), 1).second, 20000);
    EXPECT_GT(findColour(image, QColor(0xFB, 0xF8, 0xF2), 1).second, 50000);
    // The dark download button sits below the portrait.
    const auto [button, buttonPixels] = findColour(image, QColor(0x1C, 0x1A, 0x17), 2);
    EXPECT_GT(buttonPixels, 3000);
    // Screen y grows downward, so a larger top means the button sits lower on the page.
    EXPECT_GT(button.top(), field.bottom());

    QProcess dom;
    // Prints the page's DOM after loading, which the checks below search as plain text.
    chromium.run(dom, {"--dump-dom", page});
    const std::string html = dom.readAllStandardOutput().toStdString();
    EXPECT_NE(html.find(">0JR30-GPT8Y</td>"), std::string::npos);
    EXPECT_NE(html.find("href=\"https://posella.app/download?gift=0JR30-GPT8Y\""),
              std::string::npos);
    EXPECT_NE(html.find("href=\"posella://gift?code=0JR30-GPT8Y\""), std::string::npos);
    EXPECT_NE(html.find(">Download Posella for Mac</a>"), std::string::npos);
    // The non-breaking space appears as an entity in the dumped markup, so the search uses the
    // entity.
    EXPECT_NE(html.find("Open this posella&nbsp;→</a>"), std::string::npos);
    EXPECT_NE(html.find("<title>Bea sent you a posella</title>"), std::string::npos);
}

}  // namespace
}  // namespace posella
