/*
 * Reads the outgoing mail account from the settings, fetches its password from the keyring, and
 * sends one message over SMTP through libcurl. outgoingAccount and keyringPassword fill sendMail's
 * arguments; sendMail streams the message from memory through a Reader cursor that the read
 * callback advances. libcurl's global setup runs once per process, before the first send.
 */
#include "platform/outgoing_mail.h"

#include <curl/curl.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/settings.h"

namespace posella {
namespace {

// A cursor over the message being uploaded; offset counts the bytes already handed to libcurl.
struct Reader {
    const std::string* message;
    size_t offset = 0;
};

size_t readMessage(char* buffer, size_t size, size_t count, void* user) {
    auto* reader = static_cast<Reader*>(user);
    const size_t room = size * count;
    // Once offset reaches the end, taken is zero, which tells libcurl the upload is complete. For
    // a 100-byte message and a 64-byte buffer, the calls return 64, then 36, then 0.
    const size_t left = reader->message->size() - reader->offset;
    const size_t taken = std::min(room, left);
    std::memcpy(buffer, reader->message->data() + reader->offset, taken);
    reader->offset += taken;
    return taken;
}

const SecretSchema* passwordSchema() {
    // Built once, on first use; the attributes past the two set here stay zeroed, and that zeroed
    // entry ends libsecret's attribute list.
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "app.posella.Posella.smtp";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

void initialiseCurl() {
    static std::once_flag once;
    // curl_global_init is not thread-safe, so call_once keeps concurrent first sends from running
    // it twice.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<OutgoingAccount> outgoingAccount() {
    Settings& s = settings();
    OutgoingAccount account;
    account.server = s.string("smtpServer").value_or("");
    account.from = s.string("smtpFrom").value_or("");
    if (account.server.empty() || account.from.empty()) return std::nullopt;
    // A numeric port in range wins; otherwise a text value is parsed, and a value outside 1 to
    // 65535 or one that does not parse leaves the default 587. For example, the text "2525" gives
    // 2525, while "0" keeps 587.
    if (auto port = s.number("smtpPort"); port && *port > 0 && *port < 65536) {
        account.port = static_cast<int>(*port);
    } else if (auto text = s.string("smtpPort")) {
        const int parsed = std::atoi(text->c_str());
        if (parsed > 0 && parsed < 65536) account.port = parsed;
    }
    if (s.string("smtpSecurity").value_or("") == "tls") {
        account.security = OutgoingAccount::Security::implicitTLS;
        // Implicit TLS moves the default to 465 only when no port is stored at all, so a stored
        // port is kept.
        if (!s.string("smtpPort") && !s.number("smtpPort")) account.port = 465;
    }
    account.user = s.string("smtpUser").value_or("");
    account.caFile = s.string("smtpCAFile").value_or("");
    return account;
}

std::optional<std::string> keyringPassword(const OutgoingAccount& account) {
    if (account.user.empty()) return std::nullopt;
    GError* error = nullptr;
    gchar* password =
        secret_password_lookup_sync(passwordSchema(), nullptr, &error, "server",
                                    account.server.c_str(), "user", account.user.c_str(), nullptr);
    // A lookup error is dropped and treated like a missing entry.
    if (error) g_error_free(error);
    if (!password) return std::nullopt;
    std::string text(password);
    // secret_password_free clears the password's memory before freeing it, so only the std::string
    // copy remains.
    secret_password_free(password);
    return text;
}

MailSendResult sendMail(const OutgoingAccount& account, const std::optional<std::string>& password,
                        const std::vector<std::string>& recipients, const std::string& message) {
    initialiseCurl();
    MailSendResult result;
    // An empty recipient list is reported as a failure before any connection is made.
    if (recipients.empty()) {
        result.reason = "no address to send it to";
        return result;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.reason = "the mail library could not start";
        return result;
    }
    const bool implicit = account.security == OutgoingAccount::Security::implicitTLS;
    const std::string url = std::string(implicit ? "smtps://" : "smtp://") + account.server + ":" +
                            std::to_string(account.port);
    const std::string from = "<" + account.from + ">";
    curl_slist* rcpt = nullptr;
    // Each address is wrapped in angle brackets, as SMTP's RCPT TO expects.
    for (const auto& address : recipients)
        rcpt = curl_slist_append(rcpt, ("<" + address + ">").c_str());
    Reader reader{&message};
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Never plain text: the connection is TLS from the start or after a STARTTLS the server
    // must offer.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!account.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, account.caFile.c_str());
    if (!account.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, account.user.c_str());
        if (password) curl_easy_setopt(curl, CURLOPT_PASSWORD, password->c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(account.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(account.timeout.count()));
    // NOSIGNAL keeps libcurl from using signals for its time-outs, which it needs when it runs on
    // a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(curl);
    long reply = 0;
    // The last SMTP reply code is read even on failure; it stays 0 if no reply came.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    if (code == CURLE_OK) {
        result.sent = true;
    } else {
        // libcurl's own detailed message is preferred, with the generic text for the code as a
        // fallback.
        std::string why = errorText[0] ? errorText : curl_easy_strerror(code);
        // The server's own reply code leads, as a mail program shows it.
        result.reason = reply >= 400 ? std::to_string(reply) + " " + why : why;
    }
    // The recipient list and the handle are freed after both outcomes.
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace posella
