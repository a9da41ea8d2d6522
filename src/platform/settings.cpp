/*
 * Backs the Settings interface with an INI-format QSettings file and hands out one process-wide
 * instance. settings() builds that instance lazily under instanceMutex, using the path set by
 * useSettingsFile or the default under configHome(). useSettingsFile drops the current instance,
 * so the next settings() call opens the new file. Each read and write takes the object's own
 * mutex. Writes and removals return early during a headless run, and every change is synced to
 * disk at once.
 */
#include "platform/settings.h"

#include <QSettings>
#include <QVariant>

#include <memory>
#include <mutex>

#include "platform/paths.h"
#include "platform/process.h"

namespace posella {
namespace {

class QtSettings final : public Settings {
  public:
    // corrupt_ makes every read return nothing until the first write.
    explicit QtSettings(const std::string& path)
        : settings_(QString::fromStdString(path), QSettings::IniFormat) {
        // A file that cannot be parsed is treated as absent: its keys read as nothing, and it is
        // never written over by accident from a half-understood state.
        corrupt_ = settings_.status() != QSettings::NoError;
    }

    std::optional<std::string> string(const std::string& key) const override {
        auto v = read(key);
        // Only a value whose type is QString is returned; any other stored type reads as absent.
        if (!v || v->typeId() != QMetaType::QString) return std::nullopt;
        return v->toString().toStdString();
    }

    std::optional<bool> boolean(const std::string& key) const override {
        auto v = read(key);
        if (!v) return std::nullopt;
        if (v->typeId() == QMetaType::Bool) return v->toBool();
        // The INI format stores booleans as the words true and false.
        if (v->typeId() == QMetaType::QString) {
            const QString s = v->toString();
            if (s == QLatin1String("true")) return true;
            if (s == QLatin1String("false")) return false;
        }
        return std::nullopt;
    }

    std::optional<double> number(const std::string& key) const override {
        auto v = read(key);
        if (!v) return std::nullopt;
        bool ok = false;
        // Converts strings too: a stored "1.5" gives 1.5, while "abc" gives nullopt.
        double d = v->toDouble(&ok);
        return ok ? std::optional<double>(d) : std::nullopt;
    }

    void setString(const std::string& key, const std::string& value) override {
        write(key, QString::fromStdString(value));
    }
    void setBool(const std::string& key, bool value) override { write(key, value); }
    void setNumber(const std::string& key, double value) override { write(key, value); }

    void remove(const std::string& key) override {
        if (isHeadlessRun()) return;
        std::lock_guard lock(mutex_);
        settings_.remove(QString::fromStdString(key));
        settings_.sync();
    }

  private:
    std::optional<QVariant> read(const std::string& key) const {
        std::lock_guard lock(mutex_);
        if (corrupt_) return std::nullopt;
        QVariant v = settings_.value(QString::fromStdString(key));
        if (!v.isValid()) return std::nullopt;
        return v;
    }

    void write(const std::string& key, const QVariant& value) {
        if (isHeadlessRun()) return;
        std::lock_guard lock(mutex_);
        // The first write to an unparsable file clears every key, so the rewritten file holds only
        // values written from then on.
        if (corrupt_) {
            settings_.clear();
            corrupt_ = false;
        }
        settings_.setValue(QString::fromStdString(key), value);
        // Syncing after each change puts it on disk without waiting for the QSettings object to be
        // destroyed.
        settings_.sync();
    }

    mutable std::mutex mutex_;
    // mutable lets the const readers call value(), with mutex_ serialising access.
    mutable QSettings settings_;
    bool corrupt_ = false;
};

std::mutex instanceMutex;
std::unique_ptr<Settings> instance;
std::string instancePath;

}  // namespace

std::string defaultSettingsPath() {
    return configHome() + "/Posella/Posella.conf";
}

Settings& settings() {
    std::lock_guard lock(instanceMutex);
    if (!instance) {
        // The path is fixed when the instance is first built; only useSettingsFile changes it
        // later.
        if (instancePath.empty()) instancePath = defaultSettingsPath();
        instance = std::make_unique<QtSettings>(instancePath);
    }
    return *instance;
}

void useSettingsFile(const std::string& path) {
    std::lock_guard lock(instanceMutex);
    instancePath = path;
    // This destroys the old instance, so no Settings& obtained from an earlier settings() call may
    // be used after this.
    instance.reset();
}

}  // namespace posella
