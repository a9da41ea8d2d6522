#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <variant>

class QFileSystemWatcher;

namespace posella {

// Where the desktop's "reduce motion" preference comes from. The scene engine reads it at start
// and follows its changes. Thread safety: the main thread.
class ReduceMotionSource : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    virtual bool reduceMotion() const = 0;

  signals:
    void changed(bool reduceMotion);
};

// The desktop's animation setting: the settings portal's org.freedesktop.appearance
// "reduced-motion" where the portal has it, else GNOME's enable-animations turned off, else KDE's
// AnimationDurationFactor of 0 in kdeglobals. Follows the portal's SettingChanged signal and
// changes of kdeglobals.
class DesktopReduceMotion final : public ReduceMotionSource {
    Q_OBJECT
  public:
    explicit DesktopReduceMotion(QObject* parent = nullptr);
    bool reduceMotion() const override { return value_; }

  private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

  private:
    void reread();
    bool value_ = false;
    bool portalAnswers_ = false;
    QFileSystemWatcher* watcher_ = nullptr;
};

// A source whose value is set by hand: for a process without a desktop session and for tests.
class FixedReduceMotion final : public ReduceMotionSource {
    Q_OBJECT
  public:
    explicit FixedReduceMotion(bool value = false, QObject* parent = nullptr)
        : ReduceMotionSource(parent), value_(value) {}
    bool reduceMotion() const override { return value_; }
    void set(bool value) {
        if (value == value_) return;
        value_ = value;
        emit changed(value);
    }

  private:
    bool value_;
};

// KDE's kdeglobals text: true when [KDE] AnimationDurationFactor is 0, false when it is another
// number, absent when the key is missing.
std::optional<bool> kdeReducedMotion(const QString& kdeglobals);

// POSELLA_REDUCE_MOTION read: absent or empty means no pin (nullopt); 1/true/yes/on and
// 0/false/no/off in any case pin it; anything else is the refusal text for standard error.
struct ReduceMotionRefusal {
    std::string message;  // "POSELLA_REDUCE_MOTION={value} is not a boolean"
};
std::variant<std::optional<bool>, ReduceMotionRefusal> parseReduceMotionPin(const char* value);

}  // namespace posella
