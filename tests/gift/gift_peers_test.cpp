// The gift files read by programs Posella did not write: Python's standard email package reads
// the .eml as a mail program does, Debian's Chromium opens the .html page, and the gift e-mail
// writer runs as a process of its own on a clean home.
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

QStringList qlist(const std::vector<std::string>& items) {
    QStringList list;
    for (const auto& item : items) list << QString::fromStdString(item);
    return list;
}

std::string text(const QJsonValue& value) {
    return value.toString().toStdString();
}

// What Python's email package makes of an .eml file.
QJsonObject readByPython(const fs::path& eml) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(POSELLA_SOURCE_DIR "/tests/gift/mime_peer.py"),
                  QString::fromStdString(eml.string())});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

void expectReadBackWhole(const QJsonObject& read, const GiftMessage& m,
                         const std::optional<std::string>& to, const std::string& date) {
    EXPECT_EQ(read.value("defects").toArray().size(), 0)
        << QJsonDocument(read.value("defects").toArray()).toJson().toStdString();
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
    EXPECT_EQ(QByteArray::fromBase64(image.value("base64").toString().toLatin1()), m.imageData);
    EXPECT_EQ(text(image.value("filename")), m.imageName);
    EXPECT_EQ(text(image.value("disposition")), "inline");
    // The picture the HTML asks for is the part that carries it.
    std::string contentID = text(image.value("contentID"));
    ASSERT_TRUE(contentID.starts_with("<") && contentID.ends_with(">")) << contentID;
    contentID = contentID.substr(1, contentID.size() - 2);
    EXPECT_EQ(contentID, m.contentID());
    EXPECT_NE(text(html.value("text")).find("src=\"cid:" + contentID + "\""), std::string::npos);
}

TEST(GiftPeers, PythonReadsEveryKindOfMessage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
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
        SCOPED_TRACE(c.senderName);
        expectReadBackWhole(readByPython(eml), m, c.to, "Sat, 12 Dec 2026 13:42:51 -0500");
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
    const ComposeResult result =
        GiftComposer(PaintedPortrait().entry())
            .compose(recipe, "Happy birthday!", "Zoë", "Zoë Smith <zoe@example.com>", folder);
    const auto* draft = std::get_if<Draft>(&result);
    ASSERT_NE(draft, nullptr) << errorDescription(result);
    const QJsonObject read = readByPython(draft->eml);
    const GiftMessage m{"0JR30-GPT8Y",
                        "Happy birthday!",
                        "Zoë",
                        "Zoë Smith <zoe@example.com>",
                        QByteArray::fromStdString(readFile(draft->image)),
                        "posella-0JR30-GPT8Y.png"};
    // The Date line is the moment of the compose: read it back from the file.
    const std::string eml = readFile(draft->eml);
    const size_t dateAt = eml.find("\r\nDate: ") + 8;
    expectReadBackWhole(read, m, "Zoë Smith <zoe@example.com>",
                        eml.substr(dateAt, eml.find("\r\n", dateAt) - dateAt));
    EXPECT_EQ(
        QByteArray::fromBase64(
            read.value("parts").toArray()[4].toObject().value("base64").toString().toLatin1()),
        paintedPNG());
}

// Headless Chromium as Debian ships it: no sandbox, no GPU, no network and a profile of its own.
struct Chromium {
    QTemporaryDir profile;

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
    QRect box;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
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
    const QString page =
        QUrl::fromLocalFile(QString::fromStdString(draft->html.string())).toString();

    Chromium chromium;
    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    QProcess screenshot;
    chromium.run(screenshot, {"--window-size=800,1500", "--screenshot=" + shot, page});
    const QImage image(shot);
    ASSERT_FALSE(image.isNull()) << screenshot.readAllStandardError().toStdString();
    EXPECT_EQ(image.size(), QSize(800, 1500));

    // The 24-pixel portrait is drawn 600 pixels wide: a green field around a magenta square a
    // third of its size (less the edges the scaling blends), in the middle of the page's width.
    const auto [field, fieldPixels] = findColour(image, portraitField);
    const auto [square, squarePixels] = findColour(image, portraitSquare);
    EXPECT_NEAR(field.width(), 600, 4);
    EXPECT_NEAR(field.height(), 600, 4);
    EXPECT_NEAR(field.center().x(), 400, 4);
    EXPECT_GT(fieldPixels, 300000);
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
    EXPECT_GT(button.top(), field.bottom());

    QProcess dom;
    chromium.run(dom, {"--dump-dom", page});
    const std::string html = dom.readAllStandardOutput().toStdString();
    EXPECT_NE(html.find(">0JR30-GPT8Y</td>"), std::string::npos);
    EXPECT_NE(html.find("href=\"https://posella.app/download?gift=0JR30-GPT8Y\""),
              std::string::npos);
    EXPECT_NE(html.find("href=\"posella://gift?code=0JR30-GPT8Y\""), std::string::npos);
    EXPECT_NE(html.find(">Download Posella for Mac</a>"), std::string::npos);
    EXPECT_NE(html.find("Open this posella&nbsp;→</a>"), std::string::npos);
    EXPECT_NE(html.find("<title>Bea sent you a posella</title>"), std::string::npos);
}

struct DriverRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The gift e-mail writer in a process of its own with a home of nothing but empty folders.
DriverRun runDriver(const QTemporaryDir& home, const std::vector<std::string>& arguments,
                    const QString& portrait = QStringLiteral("painted")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"POSELLA_CODE", "POSELLA_DIAGNOSE", "POSELLA_DETAIL", "POSELLA_LENS"})
        env.remove(name);
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("GIFT_DRIVER_PORTRAIT", portrait);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    process.start(QStringLiteral(GIFT_EMAIL_DRIVER), qlist(arguments));
    EXPECT_TRUE(process.waitForFinished(600000));
    DriverRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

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
    if (run.status != 0 &&
        run.err.find("rendering is not available in this build") != std::string::npos)
        GTEST_SKIP() << "this build's offline runner cannot render yet: " << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string listed = listing(root / "out", "0JR30-GPT8Y");
    EXPECT_TRUE(run.out.ends_with(listed)) << run.out;
    const QImage portrait(
        QString::fromStdString((root / "out" / "posella-0JR30-GPT8Y.png").string()));
    EXPECT_EQ(portrait.size(), QSize(1200, 1200));
    EXPECT_TRUE(readFile(root / "out" / "posella-0JR30-GPT8Y-mail-inline.html")
                    .find(pngDataURL(QByteArray::fromStdString(
                        readFile(root / "out" / "posella-0JR30-GPT8Y.png")))) != std::string::npos);
}

}  // namespace
}  // namespace posella
