/*
 * Works out the desktop's reduce-motion preference for the scene engine. DesktopReduceMotion asks
 * the settings portal over the session bus first, then gsettings, then parses kdeglobals with
 * kdeReducedMotion. The bus and process probes each wait at most 500 ms. It recomputes at
 * construction and whenever kdeglobals changes, and it applies the portal's SettingChanged value
 * directly. Both paths emit changed only when the stored value flips. parseReduceMotionPin
 * separately turns the environment override text into a pin, no pin, or a refusal message.
 */
#include "platform/reduce_motion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>

namespace posella {
namespace {

constexpr auto portalService = "org.freedesktop.portal.Desktop";
constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto portalInterface = "org.freedesktop.portal.Settings";

// Resolves to the user's writable generic config directory with kdeglobals appended.
QString kdeglobalsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/kdeglobals";
}

// The portal answers with a variant holding the value (ReadOne) or a variant of a variant
// (the older Read).
std::optional<uint> portalReducedMotion() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    // ReadOne is tried first; an error reply, an empty reply or a value that is not an unsigned
    // integer falls through to Read.
    for (const char* method : {"ReadOne", "Read"}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(portalService, portalPath, portalInterface, method);
        call << QString("org.freedesktop.appearance") << QString("reduced-motion");
        // A portal that is not running answers at once with an error; a hung one must not hold
        // the launch.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
        QVariant v = reply.arguments().first();
        // The type check stops at the first value that is not itself a QDBusVariant, so one
        // wrapper (ReadOne) or two (Read) are both peeled.
        while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
            v = v.value<QDBusVariant>().variant();
        bool ok = false;
        const uint value = v.toUInt(&ok);
        if (ok) return value;
    }
    return std::nullopt;
}

std::optional<bool> gnomeAnimationsOff() {
    QProcess gsettings;
    gsettings.start("gsettings", {"get", "org.gnome.desktop.interface", "enable-animations"});
    // A timeout, a failed start or a non-zero exit (for example a missing schema) all mean no
    // answer; kill leaves no child running past the wait.
    if (!gsettings.waitForFinished(500) || gsettings.exitCode() != 0) {
        gsettings.kill();
        return std::nullopt;
    }
    const QString answer = QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
    // The sense is inverted: enable-animations false means motion is reduced.
    if (answer == "false") return true;
    if (answer == "true") return false;
    return std::nullopt;
}

}  // namespace

std::optional<bool> kdeReducedMotion(const QString& kdeglobals) {
    bool inKDE = false;
    // A section header switches inKDE on or off, so the key counts only inside [KDE]. The first
    // match decides: "AnimationDurationFactor=0" gives true, "=0.5" gives false, and "=abc" gives
    // nullopt.
    for (QString line : kdeglobals.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inKDE = line == "[KDE]";
            continue;
        }
        if (!inKDE) continue;
        const int equals = line.indexOf('=');
        if (equals < 0 || line.left(equals).trimmed() != "AnimationDurationFactor") continue;
        bool ok = false;
        const double factor = line.mid(equals + 1).trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
        return factor == 0;
    }
    return std::nullopt;
}

std::variant<std::optional<bool>, ReduceMotionRefusal> parseReduceMotionPin(const char* value) {
    // Null or empty gives the optional alternative holding nothing, which means no pin, not a
    // refusal.
    if (!value || !*value) return std::optional<bool>();
    std::string lower(value);
    // Lower-casing byte by byte makes "TRUE" and "Off" match.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* yes : {"1", "true", "yes", "on"})
        if (lower == yes) return std::optional<bool>(true);
    for (const char* no : {"0", "false", "no", "off"})
        if (lower == no) return std::optional<bool>(false);
    // The message quotes the value as given, not the lower-cased copy.
    return ReduceMotionRefusal{"POSELLA_REDUCE_MOTION=" + std::string(value) + " is not a boolean"};
}

DesktopReduceMotion::DesktopReduceMotion(QObject* parent) : ReduceMotionSource(parent) {
    QDBusConnection::sessionBus().connect(
        portalService, portalPath, portalInterface, "SettingChanged", this,
        SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    watcher_ = new QFileSystemWatcher(this);
    // The watcher can watch only an existing file, so a kdeglobals created later is not followed.
    if (QFile::exists(kdeglobalsPath())) watcher_->addPath(kdeglobalsPath());
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
        // Editors replace the file: watch the new one.
        if (QFile::exists(kdeglobalsPath())) watcher_->addPath(kdeglobalsPath());
        reread();
    });
    // value_ starts false, so this first read emits changed only when motion is reduced. It runs
    // before any caller can connect, so callers read reduceMotion() after construction.
    reread();
}

void DesktopReduceMotion::reread() {
    bool value = false;
    // Any portal answer wins, even 0, and GNOME is asked only when the portal gives none. KDE is
    // read only when neither answers, and a missing key there counts as false.
    if (auto portal = portalReducedMotion()) {
        portalAnswers_ = true;
        value = *portal == 1;
    } else if (auto gnome = gnomeAnimationsOff()) {
        value = *gnome;
    } else {
        QFile file(kdeglobalsPath());
        if (file.open(QIODevice::ReadOnly))
            value = kdeReducedMotion(QString::fromUtf8(file.readAll())).value_or(false);
    }
    // Emitting only on a flip keeps repeated file events from reaching listeners.
    if (value != value_) {
        value_ = value;
        emit changed(value_);
    }
}

void DesktopReduceMotion::portalSettingChanged(const QString& group, const QString& key,
                                               const QDBusVariant& value) {
    // Every other appearance setting the portal broadcasts is ignored.
    if (group != "org.freedesktop.appearance" || key != "reduced-motion") return;
    bool ok = false;
    const uint reduced = value.variant().toUInt(&ok);
    if (!ok) return;
    // The signal's value is applied directly, without rereading GNOME or KDE.
    if ((reduced == 1) != value_) {
        value_ = reduced == 1;
        emit changed(value_);
    }
}

}  // namespace posella
