#pragma once

#include <optional>
#include <string>

namespace posella {

// The user defaults of the application's own domain, kept by QSettings in
// ~/.config/Posella/Posella.conf. Keys are the names the rest of the program uses ("recipe",
// "cardFront", "cardsLinked", …). An unreadable or corrupt file reads as empty. While the process
// is a headless run every write is a no-op, so self-checks never replace what the user stored.
// Thread safety: every member may be called from any thread.
class Settings {
  public:
    virtual ~Settings() = default;

    virtual std::optional<std::string> string(const std::string& key) const = 0;
    // A value stored as anything but a boolean reads as absent.
    virtual std::optional<bool> boolean(const std::string& key) const = 0;
    virtual std::optional<double> number(const std::string& key) const = 0;

    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void setNumber(const std::string& key, double value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// The process's settings. The file is ~/.config/Posella/Posella.conf (XDG_CONFIG_HOME honoured)
// unless useSettingsFile has pointed it elsewhere.
Settings& settings();

// Points the process's settings at another file (tests use a temporary one).
void useSettingsFile(const std::string& path);

// The default path of the settings file.
std::string defaultSettingsPath();

}  // namespace posella
