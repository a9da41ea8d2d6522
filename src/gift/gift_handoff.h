#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gift/gift_composer.h"
#include "platform/outgoing_mail.h"

namespace posella {

// What the hand-off did with a draft: a draft stands open (or a share took it), it was sent, or
// the files were shown in the file manager; lastProblem is why the better route did not work.
struct HandoffResult {
    enum class Outcome { composed, sent, revealed };
    Outcome outcome = Outcome::revealed;
    std::optional<std::string> lastProblem;
    friend bool operator==(const HandoffResult&, const HandoffResult&) = default;
};

// The desktop operations the hand-off drives; desktopHandoffPlatform() gives the real ones
// (Thunderbird through xdg-mime and -compose, xdg-email, the FileManager1 reveal, the outgoing
// account over SMTP). Tests replace what cannot run on the test machine.
struct HandoffPlatform {
    std::function<bool()> mailIsDefault;
    // Opens the draft in the mail client; absent when it started, else an error number.
    std::function<std::optional<int>(const Draft& draft, const std::filesystem::path& body)>
        composeInMail;
    // Hands the draft to the desktop's mail route; false when that cannot start.
    std::function<bool(const Draft& draft)> share;
    std::function<void(const Draft& draft)> reveal;
    std::function<std::optional<OutgoingAccount>()> account;
    // Sends a message over SMTP; runs on a worker thread.
    std::function<MailSendResult(const OutgoingAccount& account,
                                 const std::vector<std::string>& recipients,
                                 const std::string& message)>
        send;
};

HandoffPlatform desktopHandoffPlatform();

// The message an unattended send puts on the wire: the draft's .eml with the sender's address
// as From and without the draft mark (X-Unsent).
std::string outgoingMessage(const std::string& eml, const std::string& from);

// Puts a written gift in front of the user or sends it. The routes, in order, follow
// POSELLA_GIFT_HANDOFF ("finder": reveal only, "share": skip the mail client): the mail client
// when it is Thunderbird (the draft with the portrait in place of the marker; an unattended send
// through the outgoing account, the draft left standing when the server refuses it), then the
// desktop's mail route, then the file manager, which always ends it. Nothing throws.
// Thread safety: main thread; the unattended send runs on a worker thread and its result comes
// back to the main thread's event loop, where done is called once.
class GiftHandoff {
  public:
    explicit GiftHandoff(HandoffPlatform platform);

    void hand(const Draft& draft, bool autoSend, std::function<void(HandoffResult)> done);

    // The reason left by the latest hand-off; cleared when one starts.
    static std::optional<std::string> lastProblem();

  private:
    HandoffPlatform platform_;
};

}  // namespace posella
