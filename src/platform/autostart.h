#pragma once

#include <filesystem>
#include <string>

namespace posella {

// "Open at Login" through XDG autostart: an entry app.posella.Posella.desktop in the autostart
// folder of the config home, which every freedesktop-conforming desktop starts at login. Thread
// safety: any thread, one at a time.
class Autostart {
  public:
    // The folder is configHome()/autostart unless given.
    Autostart();
    explicit Autostart(std::filesystem::path folder);

    std::filesystem::path entryPath() const;
    // Whether an entry of Posella's is there and not switched off (Hidden=true or
    // X-GNOME-Autostart-enabled=false, which desktops' own settings write).
    bool enabled() const;
    // Writes the entry (atomically) to start this executable, or removes it; false when the
    // file could not be written or removed.
    bool setEnabled(bool enabled, const std::string& executable);

    // The entry's text for an executable.
    static std::string entryText(const std::string& executable);

  private:
    std::filesystem::path folder_;
};

}  // namespace posella
