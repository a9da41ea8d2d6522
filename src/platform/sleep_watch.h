#pragma once

#include <QDBusConnection>

#include <functional>
#include <memory>

namespace posella {

// Calls back when the machine has woken from sleep: logind's
// org.freedesktop.login1.Manager.PrepareForSleep(false) on the system bus.
// Thread safety: the thread that owns the connection (the main thread for the system bus).
class SleepWatch {
  public:
    explicit SleepWatch(std::function<void()> woke,
                        QDBusConnection bus = QDBusConnection::systemBus());
    ~SleepWatch();
    // Whether the signal is being listened to (false without a system bus).
    bool watching() const;

  private:
    class Receiver;
    std::unique_ptr<Receiver> receiver_;
    bool watching_ = false;
};

}  // namespace posella
