#pragma once

#include <string>

namespace posella {

// The XDG data home: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string dataHome();

// The XDG config home: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string configHome();

// The absolute path of the running executable.
std::string executablePath();

}  // namespace posella
