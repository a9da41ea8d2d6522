/*
 * Appends lines to a diagnostic log whose path is fixed on first use, from the environment or else
 * the diagnoseLog setting. Each trace call opens the file in append mode, creating it if needed.
 * It writes the line plus a newline in a loop until every byte is out or a write fails, then
 * closes the file.
 */
#include "platform/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/settings.h"

namespace posella {
namespace {

const std::string& tracePath() {
    // The function-local static is initialised once, so later changes to the environment or the
    // setting are not seen.
    static const std::string path = [] {
        if (const char* env = environment::diagnose()) return std::string(env);
        return settings().string("diagnoseLog").value_or(std::string());
    }();
    return path;
}

}  // namespace

bool traceEnabled() {
    return !tracePath().empty();
}

void trace(std::string_view line) {
    const std::string& path = tracePath();
    if (path.empty()) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string bytes(line);
    bytes.push_back('\n');
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // A zero or negative result, including EAGAIN from O_NONBLOCK, abandons the rest of the
        // line.
        if (n < 1) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace posella
