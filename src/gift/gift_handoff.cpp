/*
 * Hands a written gift draft to the desktop by one of four routes: revealing its files, the share
 * route, a compose window in the mail client, or a direct send through the outgoing account.
 * GiftHandoff::hand picks the route from the handoff environment value, whether the mail client is
 * the default, the marker in the mail body and autoSend; a route that fails drops to a weaker one
 * (send, then compose, then share, then reveal). done receives the outcome with the problem text
 * current at that moment. The send runs on a detached thread and its result comes back through the
 * Qt event loop to the application object's thread.
 */
#include "gift/gift_handoff.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "gift/gift_message.h"
#include "gift/mime_headers.h"
#include "platform/desktop.h"
#include "platform/environment.h"

namespace posella {
namespace {

// problem is one process-wide value: each hand clears it first and later steps overwrite it, so
// the text reported is the latest one set.
std::mutex problemMutex;
std::optional<std::string> problem;

void setProblem(std::optional<std::string> text) {
    std::lock_guard lock(problemMutex);
    problem = std::move(text);
}

// Reads the whole file as bytes; a file that cannot be opened or a read error gives nullopt, an
// empty file an empty string.
std::optional<std::string> readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return std::nullopt;
    return text;
}

void say(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

constexpr const char* notMail =
    "Mail is not this Mac's mail app, and auto-send only works through Mail";

// Held through a shared_ptr so the detached send thread and the queued completion keep the
// platform, draft and callback alive after hand returns.
struct Run {
    HandoffPlatform platform;
    Draft draft;
    std::function<void(HandoffResult)> done;

    void finish(HandoffResult::Outcome outcome) { done({outcome, GiftHandoff::lastProblem()}); }

    void reveal() {
        if (platform.reveal) platform.reveal(draft);
        finish(HandoffResult::Outcome::revealed);
    }

    // A share hook that is missing or returns false falls back to revealing, which always
    // finishes.
    void share() {
        if (platform.share && platform.share(draft)) {
            finish(HandoffResult::Outcome::composed);
            return;
        }
        reveal();
    }

    // The draft in the mail client with the portrait where the marker stood.
    void compose() {
        // An absent result means the mail client took the draft; any number, including the 0 used
        // when no hook is set, is recorded and falls back to share.
        const auto error = platform.composeInMail
                               ? platform.composeInMail(draft, draft.mailStandaloneHTML)
                               : std::optional<int>(0);
        if (!error) {
            finish(HandoffResult::Outcome::composed);
            return;
        }
        const std::string number = std::to_string(*error);
        setProblem("Mail would not take the gift (AppleScript error " + number + ")");
        say("Posella: Mail would not take the gift (AppleScript error " + number +
            "); falling back to the share sheet.\n");
        share();
    }
};

}  // namespace

std::optional<std::string> GiftHandoff::lastProblem() {
    std::lock_guard lock(problemMutex);
    return problem;
}

// Prepends a From header and drops X-Unsent: 1 only when it lies before the blank line ending the
// headers; e.g. "X-Unsent: 1\r\nSubject: a\r\n\r\nbody" becomes "From: …\r\nSubject:
// a\r\n\r\nbody".
std::string outgoingMessage(const std::string& eml, const std::string& from) {
    std::string message = "From: " + recipientHeaderValue(from) + "\r\n";
    const std::string unsent = "X-Unsent: 1\r\n";
    const size_t headerEnd = eml.find("\r\n\r\n");
    const size_t at = eml.find(unsent);
    if (at != std::string::npos && at < headerEnd) {
        message += eml.substr(0, at) + eml.substr(at + unsent.size());
    } else {
        message += eml;
    }
    return message;
}

HandoffPlatform desktopHandoffPlatform() {
    HandoffPlatform platform;
    platform.mailIsDefault = thunderbirdIsDefaultMailClient;
    platform.composeInMail = [](const Draft& draft, const std::filesystem::path& body) {
        return thunderbirdCompose(draft.recipient, draft.subject, body);
    };
    platform.share = [](const Draft& draft) {
        return shareByEmail(draft.recipient, draft.subject);
    };
    platform.reveal = [](const Draft& draft) { revealInFileManager(draft.eml); };
    platform.account = outgoingAccount;
    platform.send = [](const OutgoingAccount& account, const std::vector<std::string>& recipients,
                       const std::string& message) {
        return sendMail(account, keyringPassword(account), recipients, message);
    };
    return platform;
}

GiftHandoff::GiftHandoff(HandoffPlatform platform) : platform_(std::move(platform)) {}

void GiftHandoff::hand(const Draft& draft, bool autoSend, std::function<void(HandoffResult)> done) {
    setProblem(std::nullopt);
    const char* env = environment::giftHandoff();
    const std::string route = env ? env : "";
    auto run = std::make_shared<Run>(Run{platform_, draft, std::move(done)});

    // The account is asked for only when the mail client is the default; without one, autoSend is
    // reported as impossible but the handoff still goes on.
    const bool mailDefault = platform_.mailIsDefault && platform_.mailIsDefault();
    const std::optional<OutgoingAccount> account =
        mailDefault && platform_.account ? platform_.account() : std::nullopt;
    if (autoSend && !account) setProblem(notMail);

    // The environment route overrides everything else: finder reveals at once, share skips the
    // mail client.
    if (route == "finder") {
        run->reveal();
        return;
    }
    if (route == "share" || !mailDefault) {
        run->share();
        return;
    }
    const auto html = readText(draft.mailHTML);
    if (!html) {
        run->share();
        return;
    }
    // Without the marker the portrait could not be placed in the composed draft, so composing is
    // skipped.
    if (html->find(portraitMarker) == std::string::npos) {
        setProblem(
            "the portrait had nowhere to go in the draft Mail composed, so the share sheet took "
            "the gift instead");
        say("Posella: the portrait marker was not in the composed draft, so the picture had "
            "nowhere to go; falling back to the share sheet.\n");
        run->share();
        return;
    }
    // Auto-send needs the flag, an account and a send hook; otherwise the draft opens for the user
    // to send.
    if (!autoSend || !account || !platform_.send) {
        run->compose();
        return;
    }
    const auto eml = readText(draft.eml);
    const std::vector<std::string> recipients = recipientAddresses(draft.recipient);
    // An unreadable message or a recipient field with no addresses turns auto-send into an open
    // draft.
    if (!eml || recipients.empty()) {
        setProblem("Mail would not send it \u2014 " +
                   std::string(eml ? "the draft has no address" : "the draft could not be read"));
        run->compose();
        return;
    }
    // The send blocks for up to its time-outs: a worker does it, and the result comes back to
    // the main thread.
    const std::string message = outgoingMessage(*eml, account->from);
    // The account, recipients and message are captured by value with the shared Run; the thread is
    // detached, so hand returns before the send ends.
    std::thread([run, account = *account, recipients, message] {
        const MailSendResult sent = run->platform.send(account, recipients, message);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [run, sent] {
                if (sent.sent) {
                    run->finish(HandoffResult::Outcome::sent);
                    return;
                }
                // A gift the server would not take is still a gift: its draft stays open.
                setProblem("Mail would not send it \u2014 " + sent.reason);
                run->compose();
            },
            Qt::QueuedConnection);
    }).detach();
}

}  // namespace posella
