#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace posella {

// Stops the program for a programming error (an empty required list, an index out of range, a
// call made before what it needs). Builders never fail on degenerate input, so reaching this
// means a caller is wrong; the message names the function and the values so the fault can be
// found from the log alone. Always on, in every build.
[[noreturn]] [[gnu::format(printf, 1, 2)]] inline void programmingError(const char* format, ...) {
    std::fputs("Posella: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace posella

// Stops the program with a printf-style message unless the condition holds.
#define POSELLA_CHECK(condition, ...)                               \
    do {                                                            \
        if (!(condition)) ::posella::programmingError(__VA_ARGS__); \
    } while (false)
