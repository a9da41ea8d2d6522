/*
 * Drives the desktop's helper programs and D-Bus services for the gift hand-off. The private ask
 * runs a helper under a five-second limit and returns its trimmed output; both
 * thunderbirdIsDefaultMailClient and shareByEmail use it to read xdg-mime's mailto handler before
 * a route is chosen. thunderbirdCompose and shareByEmail start detached processes, so neither
 * waits for the mail client. revealInFileManager blocks on a D-Bus call for up to five seconds
 * before it falls back to xdg-open.
 */
#include "platform/desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

namespace posella {
namespace {

// A short question to a helper program; absent when it cannot run or does not answer in time.
std::optional<std::string> ask(const QString& program, const QStringList& arguments) {
    // Looking the program up on the PATH first means a missing helper gives absent at once instead
    // of a failed start.
    if (QStandardPaths::findExecutable(program).isEmpty()) return std::nullopt;
    QProcess process;
    process.start(program, arguments);
    // A helper that runs past five seconds, or ends with a non-zero exit code, counts as no
    // answer; it is killed and given a second to end before the QProcess goes out of scope.
    if (!process.waitForFinished(5000) || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    return process.readAllStandardOutput().trimmed().toStdString();
}

// Thunderbird's -compose takes comma-separated fields; a value in single quotes keeps commas.
QString composeValue(const std::string& text) {
    QString value = QString::fromStdString(text);
    // Single quotes are removed from the text, since one inside would end the quoted value early:
    // it's becomes 'its'.
    value.remove(QLatin1Char('\''));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

}  // namespace

bool thunderbirdIsDefaultMailClient() {
    const auto handler =
        ask(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                         QStringLiteral("x-scheme-handler/mailto")});
    if (!handler) return false;
    // Lower-casing lets a handler name such as Thunderbird.desktop match as well as a lower-case
    // one.
    QString name = QString::fromStdString(*handler).toLower();
    return name.contains(QLatin1String("thunderbird"));
}

std::optional<int> thunderbirdCompose(const std::string& recipient, const std::string& subject,
                                      const std::filesystem::path& htmlBody) {
    // The body path after message= is not quoted, and it is the last field in the list.
    const QString fields = QStringLiteral("to=") + composeValue(recipient) +
                           QStringLiteral(",subject=") + composeValue(subject) +
                           QStringLiteral(",format=html,message=") +
                           QString::fromStdString(htmlBody.string());
    qint64 pid = 0;
    if (QProcess::startDetached(QStringLiteral("thunderbird"), {QStringLiteral("-compose"), fields},
                                QString(), &pid)) {
        return std::nullopt;
    }
    return -1;
}

bool shareByEmail(const std::string& recipient, const std::string& subject) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty()) return false;
    const auto handler =
        ask(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                         QStringLiteral("x-scheme-handler/mailto")});
    // An empty answer means no mailto handler is set, so xdg-email would have no client to open.
    if (!handler || handler->empty()) return false;
    QStringList arguments{QStringLiteral("--subject"), QString::fromStdString(subject)};
    // With no recipient, only the subject is passed to xdg-email.
    if (!recipient.empty()) arguments << QString::fromStdString(recipient);
    return QProcess::startDetached(QStringLiteral("xdg-email"), arguments);
}

void revealInFileManager(const std::filesystem::path& file) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id; a fresh UUID serves as the id.
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString()}
         << QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    // Only an error reply, which also covers a time-out or no file manager on the bus, leads to
    // opening the parent folder.
    if (reply.type() != QDBusMessage::ErrorMessage) return;
    QProcess::startDetached(QStringLiteral("xdg-open"),
                            {QString::fromStdString(file.parent_path().string())});
}

}  // namespace posella
