/*
 * Posts desktop notifications over D-Bus without blocking and records the server's numeric id for
 * each once its reply arrives. post builds a Notify call, sends it asynchronously and returns a
 * fresh identifier at once; the reply handler writes into a map shared through a shared_ptr, which
 * serverId reads. Until that reply has come in, serverId gives absent for the identifier.
 */
#include "platform/notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUuid>
#include <QVariantMap>

namespace posella {

DesktopNotifier::DesktopNotifier(QDBusConnection bus)
    : bus_(std::move(bus)), ids_(std::make_shared<std::map<std::string, unsigned>>()) {}

DesktopNotifier::~DesktopNotifier() = default;

std::string DesktopNotifier::post(const std::string& title, const std::string& body, bool sound) {
    const std::string identifier =
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    if (sound) {
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    } else {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("app.posella.Posella"));
    // Arguments follow Notify's order: app name, replaces-id 0 for a new notification, icon,
    // summary, body, no actions, hints, and -1 for the server's default expiry.
    call << QStringLiteral("Posella") << 0u << QStringLiteral("app.posella.Posella")
         << QString::fromStdString(title) << QString::fromStdString(body) << QStringList() << hints
         << -1;
    // The main thread never waits for the notification server.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [ids = ids_, identifier](QDBusPendingCallWatcher* done) {
                         const QDBusPendingReply<unsigned> reply = *done;
                         // A failed or invalid reply records nothing, and serverId keeps giving
                         // absent for that identifier.
                         if (reply.isValid()) (*ids)[identifier] = reply.value();
                         done->deleteLater();
                     });
    return identifier;
}

std::optional<unsigned> DesktopNotifier::serverId(const std::string& identifier) const {
    const auto found = ids_->find(identifier);
    if (found == ids_->end()) return std::nullopt;
    return found->second;
}

}  // namespace posella
