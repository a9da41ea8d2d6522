#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace posella {

using Arguments = std::vector<std::string>;

// A command-line value that cannot be used; the caller writes the message and a line feed to
// standard error and exits with status 2.
struct BadFlag {
    std::string message;
};

// Flags that take the next argument as their value (42) and switches that take none (20).
std::span<const std::string_view> valueFlags();
std::span<const std::string_view> switchFlags();
bool isValueFlag(std::string_view argument);
bool isSwitch(std::string_view argument);
bool isKnownFlag(std::string_view argument);

// Any of these sends the run to the offline runner.
std::span<const std::string_view> headlessRenderFlags();

// Exact string equality against every argument, the program path included.
bool flagPresent(std::string_view name, const Arguments& arguments);

// The argument right after the first occurrence of name; absent when name is missing or last.
// Should that argument begin with "--", the process stops with status 2 and an explanation:
// taking it as the value would silently drop what followed it.
std::optional<std::string> flagValue(std::string_view name, const Arguments& arguments);

// A signed decimal integer: an optional sign, then one or more digits, no overflow.
std::optional<int64_t> parseInteger(std::string_view text);

// Absent when the flag is absent; throws BadFlag when the value is not an integer in low…high.
std::optional<int64_t> intFlag(std::string_view name, const Arguments& arguments, int64_t low,
                               int64_t high);

// A decimal number read with the C locale: the whole value must parse, a leading blank or a
// value that does not parse counts as absent, and so does a value that is not finite.
std::optional<double> parseDecimal(std::string_view text);

// The help text, without the final line feed.
std::string helpText();

// The outcome of checking the arguments before anything runs: absent when they may run,
// otherwise what to write to standard error and the exit status.
struct Refusal {
    std::string standardError;
    int status = 2;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};
std::optional<Refusal> checkArguments(const Arguments& arguments);

// The self-check consistency rule of the offline runner: absent when at most one self-check is
// asked for and every other flag is one it reads.
std::optional<Refusal> checkSelfCheckConsistency(const Arguments& arguments);

// The export's consistency rule: absent when every other known flag is one the export reads.
std::optional<Refusal> checkExportConsistency(const Arguments& arguments);

// The --detail multiplier: absent when the flag is absent; throws BadFlag unless the value is a
// number above 0 and at most 8.
std::optional<float> detailFlag(const Arguments& arguments);

// Whether the arguments make this a headless run.
bool isHeadlessArguments(const Arguments& arguments);

}  // namespace posella
