#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace posella {

// Posella's outgoing mail account, which sends a scheduled gift unattended: the server, port,
// security, user and sender address in the settings ("smtpServer", "smtpPort", "smtpSecurity"
// = "starttls" (default) or "tls", "smtpUser", "smtpFrom", and "smtpCAFile" for a server whose
// certificate a private authority signed), the password in the desktop keyring.
struct OutgoingAccount {
    enum class Security { startTLS, implicitTLS };
    std::string server;
    int port = 587;
    Security security = Security::startTLS;
    std::string user;  // empty: the server takes mail without logging in
    std::string from;  // the sender's address
    std::string caFile;
    // Bounds on a send, so that a server that is down or stalls never holds the gift for long.
    std::chrono::seconds connectTimeout{10};
    std::chrono::seconds timeout{60};

    friend bool operator==(const OutgoingAccount&, const OutgoingAccount&) = default;
};

// The account in the settings; absent unless a server and a sender address are set.
std::optional<OutgoingAccount> outgoingAccount();

// The account's password from the desktop keyring (libsecret, schema
// "app.posella.Posella.smtp" with the server and user); absent without a user, a keyring or an
// entry.
std::optional<std::string> keyringPassword(const OutgoingAccount& account);

struct MailSendResult {
    bool sent = false;
    std::string reason;  // when not sent: the server's reply ("550 …") or the connection's error
};

// Sends one RFC 5322 message (CR LF line ends) to the addresses over SMTP with TLS (STARTTLS
// demanded, never plain text), through libcurl. Blocks for at most the account's time-outs:
// callers on the main thread run it on a worker. Thread safety: any thread.
MailSendResult sendMail(const OutgoingAccount& account, const std::optional<std::string>& password,
                        const std::vector<std::string>& recipients, const std::string& message);

}  // namespace posella
