/*
 * Watches for logind's PrepareForSleep signal on the given bus through a private QObject receiver,
 * because SleepWatch itself is not a QObject. The receiver runs the callback only on the false
 * edge, after waking. The watch owns the receiver through unique_ptr.
 */
#include "platform/sleep_watch.h"

#include <QObject>

namespace posella {

class SleepWatch::Receiver : public QObject {
    Q_OBJECT
  public:
    explicit Receiver(std::function<void()> woke) : woke_(std::move(woke)) {}

  public slots:
    void prepareForSleep(bool sleeping) {
        // true before the machine sleeps, false once it is back.
        if (!sleeping && woke_) woke_();
    }

  private:
    std::function<void()> woke_;
};

SleepWatch::SleepWatch(std::function<void()> woke, QDBusConnection bus)
    : receiver_(std::make_unique<Receiver>(std::move(woke))) {
    // The empty service name accepts the signal from any sender. watching_ is false when the bus
    // is not connected or the connect call fails.
    watching_ =
        bus.isConnected() && bus.connect(QString(), QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), receiver_.get(),
                                         SLOT(prepareForSleep(bool)));
}

// Defined here, where Receiver is a complete type, so unique_ptr can delete it.
SleepWatch::~SleepWatch() = default;

bool SleepWatch::watching() const {
    return watching_;
}

}  // namespace posella

#include "sleep_watch.moc"
