#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/settings.h"

namespace posella::fuzzing {

// A private folder for one fuzzing process; settings and the trace log are kept out of the real
// home.
inline const std::filesystem::path& workFolder() {
    static const std::filesystem::path folder = [] {
        // Every save is synced to disk; in memory (/dev/shm) a sync costs nothing, which is most
        // of what an execution of the file-writing targets would otherwise spend.
        std::error_code error;
        const std::filesystem::path memory = "/dev/shm";
        const std::filesystem::path base =
            std::filesystem::is_directory(memory, error) && ::access(memory.c_str(), W_OK) == 0
                ? memory
                : std::filesystem::temp_directory_path();
        std::string pattern = (base / "posella-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
        setenv("POSELLA_DIAGNOSE", "", 1);
        useSettingsFile(pattern + "/Posella.conf");
        static std::string made;
        made = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Without a seed corpus random bytes rarely reach the deep paths of a format, so half of the
// inputs are spliced into a well-formed document instead: the first two bytes choose where, the
// rest is inserted there. The first byte's lowest bit chooses between the two.
inline std::string shaped(std::string_view input, std::string_view document) {
    if (input.size() < 2 || (static_cast<unsigned char>(input[0]) & 1) == 0) {
        return std::string(input);
    }
    const size_t where =
        (static_cast<unsigned char>(input[0]) | static_cast<unsigned char>(input[1]) << 8) %
        (document.size() + 1);
    return std::string(document.substr(0, where)) + std::string(input.substr(2)) +
           std::string(document.substr(where));
}

// Stops the run with a message naming what broke.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

}  // namespace posella::fuzzing
