#pragma once

#include <QDBusConnection>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace posella {

// Desktop notifications through org.freedesktop.Notifications.Notify (signature
// susssasa{sv}i): delivered at once, the default sound asked for through the hint "sound-name"
// = "message-new-instant" only when wanted, "suppress-sound" otherwise. Each notification is
// known by a fresh UUID text; the server's numeric id is kept beside it once the server answers.
// Thread safety: the thread that owns the connection (the main thread for the session bus).
class DesktopNotifier {
  public:
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus());
    ~DesktopNotifier();

    // Posts the notification without waiting for the server; returns its UUID text.
    std::string post(const std::string& title, const std::string& body, bool sound);

    // The server's id for a notification, once it answered.
    std::optional<unsigned> serverId(const std::string& identifier) const;

  private:
    QDBusConnection bus_;
    std::shared_ptr<std::map<std::string, unsigned>> ids_;
};

}  // namespace posella
