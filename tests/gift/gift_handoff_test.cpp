// The hand-off's routes, with a real SMTP server on loopback (Debian's aiosmtpd with STARTTLS,
// started by the test) taking the unattended sends; the desktop's mail client, share route and
// file manager cannot run here and are replaced by recorders behind the same interface.
#include "gift/gift_handoff.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gift/gift_message.h"
#include "gift_test_support.h"
#include "platform/settings.h"
#include "smtp_server.h"

namespace posella {
namespace {

namespace fs = std::filesystem;
using namespace posella::testing;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "gift_handoff_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

// What Python's email package makes of a delivered message (the gift tests' mail peer).
QJsonObject readByPython(const fs::path& eml) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(POSELLA_SOURCE_DIR "/tests/gift/mime_peer.py"),
                  QString::fromStdString(eml.string())});
    EXPECT_TRUE(python.waitForFinished(60000));
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

class GiftHandoffTest : public GiftHome {
  protected:
    void SetUp() override {
        GiftHome::SetUp();
        (void)application();
        unsetenv("POSELLA_GIFT_HANDOFF");
        PaintedPortrait portrait;
        const fs::path folder = root / "gift";
        fs::create_directories(folder);
        const ComposeResult result = GiftComposer(portrait.entry())
                                         .compose(PosellaRecipe{}, "Happy birthday!", "Bea",
                                                  "Ann <ann@example.com>", folder);
        ASSERT_TRUE(std::holds_alternative<Draft>(result));
        draft = std::get<Draft>(result);
        platform = desktopHandoffPlatform();
        platform.mailIsDefault = [this] { return mailIsDefault; };
        platform.composeInMail = [this](const Draft& d, const fs::path& body) {
            composed.push_back(body);
            (void)d;
            return composeError;
        };
        platform.share = [this](const Draft&) {
            ++shares;
            return shareStarts;
        };
        platform.reveal = [this](const Draft& d) { revealed.push_back(d.eml); };
    }
    void TearDown() override {
        unsetenv("POSELLA_GIFT_HANDOFF");
        GiftHome::TearDown();
    }

    void useServer(const SmtpServer& server, int port = 0) {
        settings().setString("smtpServer", "127.0.0.1");
        settings().setString("smtpPort", std::to_string(port ? port : server.port));
        settings().setString("smtpFrom", "posella@example.com");
        settings().setString("smtpCAFile", server.certificate);
    }

    // Hands the draft off and runs the event loop until the result is back; says whether the
    // call returned to the main thread before the result came (the send ran elsewhere).
    HandoffResult hand(bool autoSend, bool* returnedFirst = nullptr) {
        std::optional<HandoffResult> result;
        GiftHandoff(platform).hand(draft, autoSend, [&](HandoffResult r) { result = r; });
        if (returnedFirst) *returnedFirst = !result.has_value();
        QElapsedTimer waited;
        waited.start();
        while (!result && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(result.has_value()) << "the hand-off never came back";
        return result.value_or(HandoffResult{});
    }

    Draft draft;
    HandoffPlatform platform;
    bool mailIsDefault = true;
    std::optional<int> composeError;
    bool shareStarts = true;
    std::vector<fs::path> composed;
    int shares = 0;
    std::vector<fs::path> revealed;
};

// An unattended send goes out through the outgoing account over STARTTLS; the message a mail
// program reads has the portrait inline where the picture belongs.
TEST_F(GiftHandoffTest, AnUnattendedSendReachesTheServerWithThePortraitInline) {
    SmtpServer server(root / "smtp");
    ASSERT_GT(server.port, 0) << server.problem;
    useServer(server);
    bool returnedFirst = false;
    const HandoffResult result = hand(true, &returnedFirst);
    EXPECT_TRUE(returnedFirst) << "the send runs off the main thread";
    EXPECT_EQ(result.outcome, HandoffResult::Outcome::sent) << result.lastProblem.value_or("");
    EXPECT_FALSE(result.lastProblem.has_value());
    EXPECT_TRUE(composed.empty()) << "no draft opens for a sent gift";
    const auto messages = server.messages();
    ASSERT_EQ(messages.size(), 1u);
    const QJsonObject read = readByPython(messages.front());
    EXPECT_EQ(read.value("addresses").toArray(), QJsonArray{QStringLiteral("ann@example.com")});
    EXPECT_EQ(read.value("subject").toString().toStdString(), draft.subject);
    EXPECT_FALSE(read.value("headers").toVariant().toStringList().contains("X-Unsent"));
    EXPECT_TRUE(read.value("headers").toVariant().toStringList().contains("From"));
    const QJsonArray parts = read.value("parts").toArray();
    ASSERT_EQ(parts.size(), 5);
    const std::string html = parts[3].toObject().value("text").toString().toStdString();
    const QJsonObject image = parts[4].toObject();
    std::string contentID = image.value("contentID").toString().toStdString();
    ASSERT_GE(contentID.size(), 2u);
    contentID = contentID.substr(1, contentID.size() - 2);
    EXPECT_EQ(image.value("disposition").toString(), QStringLiteral("inline"));
    EXPECT_EQ(QByteArray::fromBase64(image.value("base64").toString().toLatin1()), paintedPNG());
    // The picture stands where the mail body's marker paragraph stands: after the note, before
    // the lead-in.
    const size_t picture = html.find("<img src=\"cid:" + contentID + "\"");
    ASSERT_NE(picture, std::string::npos);
    EXPECT_LT(html.find("Happy birthday!"), picture);
    EXPECT_GT(html.find("It lives on your desktop"), picture);
}

// A server that refuses the recipient leaves the draft open and says why; a server that is down
// fails over at once while the main thread keeps serving its event loop.
TEST_F(GiftHandoffTest, RefusedOrUnreachableSendsLeaveTheDraftAndTheReason) {
    SmtpServer server(root / "smtp");
    ASSERT_GT(server.port, 0) << server.problem;
    useServer(server);
    draft.recipient = "refused@example.com";
    HandoffResult result = hand(true);
    EXPECT_EQ(result.outcome, HandoffResult::Outcome::composed);
    ASSERT_TRUE(result.lastProblem.has_value());
    EXPECT_TRUE(result.lastProblem->starts_with("Mail would not send it \u2014 550"))
        << *result.lastProblem;
    EXPECT_EQ(composed.size(), 1u) << "the draft stays for the user";
    EXPECT_TRUE(server.messages().empty());

    // Down: nothing listens on the port any more.
    SmtpServer* gone = new SmtpServer(root / "smtp-gone");
    const int closedPort = gone->port;
    delete gone;
    useServer(server, closedPort);
    draft.recipient = "ann@example.com";
    bool returnedFirst = false;
    result = hand(true, &returnedFirst);
    EXPECT_TRUE(returnedFirst) << "the main thread never waits for the server";
    EXPECT_EQ(result.outcome, HandoffResult::Outcome::composed);
    ASSERT_TRUE(result.lastProblem.has_value());
    EXPECT_TRUE(result.lastProblem->starts_with("Mail would not send it \u2014 "));
    EXPECT_EQ(composed.size(), 2u);
}

// The routes in order, with the forced routes and every fallback message.
TEST_F(GiftHandoffTest, RoutesAndTheirMessages) {
    const std::string notMail =
        "Mail is not this Mac's mail app, and auto-send only works through Mail";
    // No outgoing account: auto-send cannot work; the draft opens for the user.
    HandoffResult result = hand(true);
    EXPECT_EQ(result, (HandoffResult{HandoffResult::Outcome::composed, notMail}));
    ASSERT_EQ(composed.size(), 1u);
    EXPECT_EQ(composed.front(), draft.mailStandaloneHTML) << "the portrait stands in the body";

    setenv("POSELLA_GIFT_HANDOFF", "finder", 1);
    mailIsDefault = false;
    result = hand(true);
    EXPECT_EQ(result, (HandoffResult{HandoffResult::Outcome::revealed, notMail}));
    EXPECT_EQ(revealed, std::vector<fs::path>{draft.eml});

    setenv("POSELLA_GIFT_HANDOFF", "share", 1);
    mailIsDefault = true;
    composed.clear();
    result = hand(false);
    EXPECT_EQ(result, (HandoffResult{HandoffResult::Outcome::composed, std::nullopt}));
    EXPECT_TRUE(composed.empty()) << "the mail client is never asked";
    EXPECT_EQ(shares, 1);
    unsetenv("POSELLA_GIFT_HANDOFF");

    // A client that cannot be started: the execution error, then the share route.
    composeError = 2;
    result = hand(false);
    EXPECT_EQ(result, (HandoffResult{HandoffResult::Outcome::composed,
                                     "Mail would not take the gift (AppleScript error 2)"}));
    EXPECT_EQ(shares, 2);
    composeError.reset();

    // A body without the marker: nowhere for the picture, so the share route takes it.
    writeFile(draft.mailHTML, "<div>no marker</div>");
    result = hand(false);
    EXPECT_EQ(result,
              (HandoffResult{HandoffResult::Outcome::composed,
                             "the portrait had nowhere to go in the draft Mail composed, so the "
                             "share sheet took the gift instead"}));
    EXPECT_EQ(shares, 3);

    // Nothing takes it: the file manager shows the files.
    shareStarts = false;
    mailIsDefault = false;
    revealed.clear();
    result = hand(false);
    EXPECT_EQ(result, (HandoffResult{HandoffResult::Outcome::revealed, std::nullopt}));
    EXPECT_EQ(revealed, std::vector<fs::path>{draft.eml});
    EXPECT_EQ(GiftHandoff::lastProblem(), std::nullopt);
}

}  // namespace
}  // namespace posella
