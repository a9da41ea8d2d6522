/*
 * Defines the command-line vocabulary and its rules: which flags take a value, which are plain
 * switches, which start a headless job, and which flags each self-check or the glTF export reads.
 * checkArguments makes three passes over the raw arguments (unknown flags, missing values, the
 * --reset-loop count). checkSelfCheckConsistency and checkExportConsistency then refuse a known
 * flag that the chosen job would ignore. flagValue, intFlag, parseDecimal and detailFlag read
 * values by the first occurrence of a flag: flagValue ends the process on a flag in value
 * position, while intFlag and detailFlag throw BadFlag. helpText builds the --help page from the
 * catalogues and several of the limits used here.
 */
#include "app/flags.h"

#include <unistd.h>

#include <locale.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "recipe/catalogues.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

// Each of these consumes the next argument as its value, and checkArguments skips that argument
// when hunting unknown flags. A flag must be in this table or switchTable to be accepted at all.
// The counts of --reset-loop and --rebuild-time are read as values.
constexpr std::array<std::string_view, 42> valueFlagTable{
    "--render",      "--code",       "--seed",       "--style",        "--count",    "--vase",
    "--tint",        "--occasion",   "--card0",      "--card1",        "--placards", "--petal",
    "--width",       "--height",     "--yaw",        "--pitch",        "--zoom",     "--fstop",
    "--supersample", "--aa",         "--framing",    "--flower",       "--hide",     "--isolate",
    "--over",        "--exposure",   "--vignette",   "--bloom",        "--fringe",   "--lightscale",
    "--fogstart",    "--fogend",     "--reprint",    "--limit",        "--from",     "--to",
    "--note",        "--gift-email", "--reset-loop", "--rebuild-time", "--export",   "--detail"};

// --help is listed so that checkArguments accepts it; processEntry answers --help before that
// check runs.
constexpr std::array<std::string_view, 20> switchTable{
    "--desktop",    "--probe",         "--audit",      "--nofog",          "--notable",
    "--ssr",        "--nossr",         "--help",       "--card-store",     "--card-gate",
    "--card-seats", "--card-fit",      "--card-field", "--card-motion",    "--camera-hold",
    "--ax-windows", "--occasion-time", "--tint-hold",  "--schedule-check", "--with-studio"};

// What the glTF export reads: the recipe and its cards, the presentation, and the camera it
// writes into the file.
const std::vector<std::string_view> exportReads{
    "--code",   "--seed",  "--style",    "--count", "--vase",    "--tint",       "--occasion",
    "--card0",  "--card1", "--placards", "--petal", "--desktop", "--framing",    "--width",
    "--height", "--yaw",   "--pitch",    "--zoom",  "--detail",  "--with-studio"};

// The largest --detail: tessellation grows with its square, and beyond this a build no longer
// fits in memory on a small machine.
constexpr double maxDetail = 8;

// Any of these makes the run headless, and processEntry sends it to the offline runner. --audit is
// also in the self-check table, but it counts as a self-check only when --render is absent.
constexpr std::array<std::string_view, 14> headlessRenderTable{
    "--render",     "--audit",      "--card-fit",      "--card-store",  "--card-gate",
    "--card-seats", "--card-field", "--card-motion",   "--camera-hold", "--rebuild-time",
    "--ax-windows", "--probe",      "--occasion-time", "--tint-hold"};

// The self-checks and the flags each reads; the consistency rule enforces this table.
struct SelfCheckReads {
    std::string_view flag;
    std::vector<std::string_view> reads;
};
// The table is built once, on first call. selfCheck returns pointers into it, which stay valid for
// the rest of the process. An empty reads list means the check accepts no other known flag.
const std::vector<SelfCheckReads>& selfCheckTable() {
    static const std::vector<SelfCheckReads> table{
        {"--card-store", {"--code", "--occasion"}},
        {"--card-seats", {"--code", "--occasion"}},
        {"--card-fit", {"--limit"}},
        {"--card-gate", {}},
        {"--card-field", {}},
        {"--card-motion", {}},
        {"--camera-hold", {}},
        {"--rebuild-time", {}},
        {"--occasion-time", {}},
        {"--tint-hold", {}},
        {"--probe", {"--flower", "--code", "--seed", "--style", "--petal"}},
        {"--audit",
         {"--code", "--seed", "--style", "--count", "--vase", "--tint", "--occasion", "--card0",
          "--card1", "--placards", "--flower", "--petal", "--desktop"}},
    };
    return table;
}

const SelfCheckReads* selfCheck(std::string_view flag) {
    for (const auto& row : selfCheckTable())
        if (row.flag == flag) return &row;
    return nullptr;
}

bool contains(std::span<const std::string_view> table, std::string_view s) {
    return std::find(table.begin(), table.end(), s) != table.end();
}

// The separator goes only between items, so an empty range gives an empty string and the items a,
// b, c with ", " give "a, b, c".
template <typename Range, typename Format>
std::string join(const Range& range, std::string_view separator, Format format) {
    std::string out;
    bool first = true;
    for (const auto& item : range) {
        if (!first) out += separator;
        out += format(item);
        first = false;
    }
    return out;
}

// Help entries: the flag and its operand padded to column 27, then the description;
// continuation lines are indented 27 spaces.
constexpr size_t descriptionColumn = 27;
// The card gate's character limit, quoted by the help text.
constexpr int cardCharacterLimit = 54;
// Descriptions wrap to 79 − 27 = 52 code points.
constexpr size_t helpWidth = 79;

class HelpWriter {
  public:
    void line(std::string_view text = {}) {
        out_ += text;
        out_ += '\n';
    }

    // Each element of lines is one printed line of the description.
    void entry(std::string_view flag, const std::vector<std::string>& lines) {
        std::string first(flag);
        // A flag that, with one separating space, would reach column 27 is printed on a line of
        // its own. Its description then starts on the next line at column 27. Example: "--nofog
        // --fogstart F --fogend F --notable" is 41 characters, so it stands alone.
        if (first.size() + 1 > descriptionColumn && !lines.empty()) {
            line(first);
            first.clear();
        }
        first.resize(descriptionColumn, ' ');
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i == 0)
                line(first + lines[0]);
            else
                line(std::string(descriptionColumn, ' ') + lines[i]);
        }
        // An entry without description prints only the flag.
        if (lines.empty()) line(std::string(flag));
    }

    // Breaks a description at spaces so that no line passes the help width.
    static std::vector<std::string> wrap(std::string_view text) {
        std::vector<std::string> lines;
        std::string current;
        size_t start = 0;
        // The <= lets the last word be taken, after the final space or as the whole text when
        // there is none. Trace for "a b": word "a", start 2; then word "b", start 4, which ends
        // the loop.
        while (start <= text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view word = text.substr(start, end - start);
            // Count code points, not bytes, so typographic marks do not shorten lines.
            auto width = [](std::string_view s) {
                // UTF-8 continuation bytes have the form 10xxxxxx, so counting only the other
                // bytes counts code points: "’" is three bytes but one column.
                return static_cast<size_t>(
                    std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
            };
            // A word that would make the line longer than 52 starts a new line. Example: a
            // 48-column line plus a space and a 4-column word is 53, so the word moves down. A
            // single word longer than 52 still gets its own line, unbroken.
            if (!current.empty() &&
                width(current) + 1 + width(word) > helpWidth - descriptionColumn) {
                lines.push_back(current);
                current.clear();
            }
            if (!current.empty()) current += ' ';
            current += word;
            start = end + 1;
        }
        if (!current.empty()) lines.push_back(current);
        return lines;
    }

    std::string take() {
        // Drops the final newline so callers decide how the text ends; processEntry appends one
        // when printing help.
        if (!out_.empty() && out_.back() == '\n') out_.pop_back();
        return std::move(out_);
    }

  private:
    std::string out_;
};

// The refusal of the first known flag that `job` does not read, if any.
std::optional<Refusal> unreadFlagRefusal(const std::string& job,
                                         const std::vector<std::string_view>& reads,
                                         const Arguments& arguments) {
    // Only arguments that start with "--" and are known flags are judged, so values and unknown
    // text pass here; unknown flags were refused earlier by checkArguments. The job's own flag is
    // always allowed, and the first offending flag decides the message.
    for (const auto& a : arguments) {
        if (!a.starts_with("--") || !isKnownFlag(a) || a == job) continue;
        if (std::find(reads.begin(), reads.end(), a) != reads.end()) continue;
        std::string list;
        if (reads.empty()) {
            list = job + " reads no other flag.";
        } else {
            // The sort affects only the message, so the listed flags appear in byte order whatever
            // the table order.
            auto sorted = reads;
            std::sort(sorted.begin(), sorted.end());
            list =
                job + " reads " + join(sorted, ", ", [](auto s) { return std::string(s); }) + ".";
        }
        // Example: "--card-fit --seed 3" gives "--card-fit --seed: --card-fit does not read
        // --seed, …" followed by "--card-fit reads --limit." The status is 2.
        return Refusal{job + " " + a + ": " + job + " does not read " + a +
                           ", and a flag accepted and then ignored answers the question that was "
                           "asked with somebody else's answer.\n" +
                           list + " Try --help.\n\n",
                       2};
    }
    return std::nullopt;
}

// Never returns: it writes the message and ends the process with status 2. flagValue calls it when
// the word after a value flag begins with "--".
[[noreturn]] void failSafeguard(std::string_view flag, std::string_view next) {
    std::string f(flag), n(next);
    std::string message = f + " " + n + ": expected a value, got another flag.\n" +
                          "Every flag here takes its value positionally, so \"" + f + " " + n +
                          "\" would\nhave used \"" + n + "\" as the value for " + f +
                          " and silently dropped what\nfollowed it.\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
    std::exit(2);
}

}  // namespace

std::span<const std::string_view> valueFlags() {
    return valueFlagTable;
}
std::span<const std::string_view> switchFlags() {
    return switchTable;
}
std::span<const std::string_view> headlessRenderFlags() {
    return headlessRenderTable;
}
bool isValueFlag(std::string_view a) {
    return contains(valueFlagTable, a);
}
bool isSwitch(std::string_view a) {
    return contains(switchTable, a);
}
bool isKnownFlag(std::string_view a) {
    return isValueFlag(a) || isSwitch(a);
}

bool flagPresent(std::string_view name, const Arguments& arguments) {
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

// Reads the first occurrence only. A flag that is the last argument yields nullopt, and a
// following word beginning with "--" ends the process through failSafeguard.
std::optional<std::string> flagValue(std::string_view name, const Arguments& arguments) {
    auto it = std::find(arguments.begin(), arguments.end(), name);
    if (it == arguments.end() || std::next(it) == arguments.end()) return std::nullopt;
    const std::string& next = *std::next(it);
    if (next.starts_with("--")) failSafeguard(name, next);
    return next;
}

// Accepts an optional sign, then decimal digits only: no spaces, no other bases, no empty digit
// string. "-12" gives −12; "+", "-" and "" give nothing.
std::optional<int64_t> parseInteger(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive side.
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Refuses the digit when value * 10 − digit would fall below INT64_MIN; the division
        // truncates towards zero. Example: with value −922337203685477580, digit 8 passes (the
        // result is exactly INT64_MIN) and digit 9 is refused.
        if (value < (INT64_MIN + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // "9223372036854775808" accumulates to INT64_MIN, which has no positive counterpart, so it
        // is refused without a minus sign and returned as is with one.
        if (value == INT64_MIN) return std::nullopt;
        value = -value;
    }
    return value;
}

// An absent flag gives nullopt, not an error. A flag that is the last argument is read as empty
// text and fails parsing. A parse failure or a value outside low…high (both inclusive) throws
// BadFlag naming the flag, the text and the range.
std::optional<int64_t> intFlag(std::string_view name, const Arguments& arguments, int64_t low,
                               int64_t high) {
    if (!flagPresent(name, arguments)) return std::nullopt;
    const std::string value = flagValue(name, arguments).value_or(std::string());
    auto parsed = parseInteger(value);
    if (!parsed || *parsed < low || *parsed > high) {
        throw BadFlag{std::string(name) + " " + value + ": expected an integer in " +
                      std::to_string(low) + "..." + std::to_string(high)};
    }
    return parsed;
}

std::optional<double> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // One C locale serves the whole process and is created on first call, so "1.5" parses with a
    // point whatever the user's locale uses for decimals.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const std::string value(text);
    // strtod skips leading white space; a value that begins with it counts as absent.
    if (std::isspace(static_cast<unsigned char>(value.front()))) return std::nullopt;
    char* end = nullptr;
    const double d = strtod_l(value.c_str(), &end, cLocale);
    // The whole text must be consumed, so "1.5x" is refused. Forms strtod accepts, such as "1e3"
    // (1000), are taken.
    if (end != value.c_str() + value.size()) return std::nullopt;
    // Infinities and NaNs parse but would poison every distance and size they reach.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<Refusal> checkArguments(const Arguments& arguments) {
    // Unknown flags.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (!a.starts_with("--")) continue;
        if (isValueFlag(a)) {
            ++i;
            continue;
        }
        if (isSwitch(a)) continue;
        return Refusal{a + ": not a flag this binary knows. Try --help.\n", 2};
    }
    // Missing values.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (!isValueFlag(a)) continue;
        std::string message;
        // message stays empty when a proper value follows, and that value is then skipped. The
        // first value flag that lacks a value gives the refusal.
        if (i + 1 == arguments.size())
            message = a + ": expected a value and got the end of the line.";
        else if (arguments[i + 1].starts_with("--"))
            message = a + " " + arguments[i + 1] + ": expected a value, got another flag.";
        if (!message.empty()) return Refusal{message + " Try --help.\n\n", 2};
        ++i;
    }
    // The reset-loop count.
    for (size_t i = 1; i < arguments.size(); ++i) {
        // Only the first --reset-loop is checked. Its count must parse as an integer of 1 or more,
        // so "--reset-loop 0" and "--reset-loop x" are refused with status 2.
        if (arguments[i] != "--reset-loop") continue;
        auto count = i + 1 < arguments.size() ? parseInteger(arguments[i + 1]) : std::nullopt;
        if (!count || *count < 1)
            return Refusal{"--reset-loop: expected a count of 1 or more.\n", 2};
        break;
    }
    return std::nullopt;
}

std::optional<Refusal> checkSelfCheckConsistency(const Arguments& arguments) {
    std::vector<std::string_view> asked;
    // --audit is added after the loop, and only without --render, so any other diagnostic asked
    // for comes first in the list.
    for (const auto& a : arguments)
        if (a != "--audit" && selfCheck(a)) asked.push_back(a);
    if (flagPresent("--audit", arguments) && !flagPresent("--render", arguments))
        asked.push_back("--audit");
    if (asked.empty()) return std::nullopt;

    const std::string d(asked[0]);
    // The first two diagnostics found name the refusal. Each occurrence counts, so the same
    // diagnostic written twice is refused as well.
    if (asked.size() > 1) {
        const std::string second(asked[1]);
        return Refusal{d + " " + second + ": two diagnostics in one run, and only " + d +
                           " would have been carried out. Try --help.\n\n",
                       2};
    }
    // With exactly one diagnostic, every other known flag must be among those it reads.
    return unreadFlagRefusal(d, selfCheck(d)->reads, arguments);
}

std::optional<Refusal> checkExportConsistency(const Arguments& arguments) {
    return unreadFlagRefusal("--export", exportReads, arguments);
}

// An absent --detail, or one with nothing after it, gives nullopt. A present value must parse with
// 0 < value ≤ 8, else BadFlag: "0.5" gives 0.5f, while "0" and "9" are refused.
std::optional<float> detailFlag(const Arguments& arguments) {
    auto value = flagValue("--detail", arguments);
    if (!value) return std::nullopt;
    auto detail = parseDecimal(*value);
    if (!detail || *detail <= 0 || *detail > maxDetail)
        throw BadFlag{"--detail " + *value + ": expected a number above 0 and at most " +
                      std::to_string(int(maxDetail))};
    return float(*detail);
}

// Presence anywhere in the arguments counts: any headless render flag, or --export, --gift-email,
// --schedule-check or --reset-loop.
bool isHeadlessArguments(const Arguments& arguments) {
    for (auto flag : headlessRenderTable)
        if (flagPresent(flag, arguments)) return true;
    return flagPresent("--export", arguments) || flagPresent("--gift-email", arguments) ||
           flagPresent("--schedule-check", arguments) || flagPresent("--reset-loop", arguments);
}

// The tint, occasion, vase and flower lists come from the catalogues, so the help follows them:
// tints and occasions as "number=name", vase styles as numbers joined by "|", flower kinds by
// their raw values.
std::string helpText() {
    HelpWriter h;
    const auto wrap = HelpWriter::wrap;
    const std::string limit = std::to_string(cardCharacterLimit);
    const std::string tints = join(allGlassTints, " ", [](GlassTint t) {
        return std::to_string(rawValue(t)) + "=" + std::string(displayName(t));
    });
    const std::string occasions = join(allOccasions, " ", [](Occasion o) {
        return std::to_string(rawValue(o)) + "=" + std::string(cardName(o));
    });
    const std::string vases =
        join(allVaseStyles, "|", [](VaseStyle v) { return std::to_string(rawValue(v)); });
    const std::string kinds =
        join(allFlowerKinds, ", ", [](FlowerKind k) { return std::string(rawValue(k)); });

    h.line("Posella — a posella that does not wilt.");
    h.line();
    h.line("With no arguments, launches the app.");
    h.line();
    h.line("Rendering (headless, no window server needed):");
    h.entry("--render PATH", {"write a PNG and exit"});
    h.entry("--code XXXXX-XXXXX", {"render a gift code; or set POSELLA_CODE"});
    h.entry("--seed N", {"0..." + std::to_string(maxSeed)});
    h.entry("--style N", {"0..." + std::to_string(styles().size() - 1)});
    h.entry("--count N", {std::to_string(minFlowerCount) + "..." + std::to_string(maxFlowerCount) +
                              " flowers (focal blooms; the",
                          "status line counts filler and greenery too)"});
    h.entry("--vase N", {vases});
    h.entry("--tint N", wrap(tints));
    h.entry("--occasion N", wrap(occasions));
    h.entry("--card0 TEXT", wrap("what the front card says, at most " + limit +
                                 " characters; empty means the occasion’s own printed card"));
    h.entry("--card1 TEXT", {"the same, for the card on the far side"});
    h.entry("--placards single|opposite", wrap("one card in front, or a second card on the far "
                                               "side too (default opposite)"));
    h.entry("--desktop", {"the transparent desktop-widget presentation"});
    h.entry("--over RRGGBB", {"flatten --desktop onto a wallpaper colour"});
    h.entry("--framing studio|desktop", {"framing, independently of presentation"});
    h.entry("--export PATH",
            wrap("write the arrangement as glTF 2.0 and exit: a .glb file, or a .gltf file with "
                 "its .bin beside it; the camera is the render's, the key lights come along"));
    h.entry("--with-studio",
            wrap("with --export: the table, the contact shadow and the studio's surroundings "
                 "too"));
    h.line();
    h.line("Gifting (headless):");
    h.entry("--gift-email DIR",
            wrap("write the gift mail (picture, .eml draft and standalone HTML) for --code, "
                 "else POSELLA_CODE, else the stored arrangement"));
    h.entry("--from NAME --to ADDRESS --note TEXT",
            wrap("who it is from, who it goes to, and a note for the mail"));
    h.entry("--schedule-check",
            wrap("drive the scheduler’s decisions (the event payload, the fire-time table, the "
                 "fire-once ledger, the launch agent job) and exit non-zero if any is wrong; "
                 "writes to a temporary directory, never opens a draft, and skips the calendar "
                 "round trip unless calendar access was already granted"));
    h.line();
    h.line("Camera and output:");
    h.entry("--width N --height N", {"pixels (default 1100 x 1100)"});
    h.entry("--yaw F --pitch F", {"radians (default 0.55, 0.17)"});
    h.entry("--zoom F", {"1.0 is the app's default framing"});
    h.entry("--fstop F", {"0 disables depth of field"});
    h.entry("--supersample N", {"render N x and box down (default 2)"});
    h.entry("--aa 0|2|4|8", {"multisampling"});
    h.entry("--detail F", wrap("multiplier on every derived segment count, above 0 and at most " +
                               std::to_string(int(maxDetail)) + "; wins over POSELLA_DETAIL"));
    h.line();
    h.line("Diagnostics — these change one thing and nothing else, so a still can");
    h.line("be swept against the shipping configuration:");
    h.entry("--flower KIND",
            wrap("one bloom on its own, fitted to its own vertices so it fills the frame, turned "
                 "three-quarter on (--yaw and --pitch aim it, default 0.55 and 0.95), with the "
                 "table and its contact shadow taken away; KIND is one of " +
                 kinds));
    h.entry("--petal RRGGBB",
            wrap("force the bloom albedo, leaving --seed to drive geometry alone"));
    h.entry("--hide A,B", wrap("drop named nodes: posella, arrangement, blooms, foliage, vase, "
                               "stems.submerged, fallenPetals, foliage.N, table, glass.water, "
                               "glass.waterSurface, glass.surface, glass.transmission"));
    h.entry("--isolate A,B",
            wrap("the inverse of --hide: keep only these nodes and what they hang off"));
    h.entry("--probe", {"petal geometry statistics, no render"});
    h.entry("--reprint TEXT", wrap("repaint the cards after the arrangement is built, as the "
                                   "panel does while somebody types"));
    h.entry("--audit", wrap("where the arrangement sits relative to the vase wall, as numbers; "
                            "no render unless --render is also given"));
    h.entry("--exposure F --vignette F --bloom F --fringe F",
            wrap("the camera’s exposure offset, vignetting, bloom intensity and colour fringe"));
    h.entry("--lightscale F", {"scale every light and the environment"});
    h.entry("--nofog --fogstart F --fogend F --notable",
            wrap("no fog, where the fog starts and ends, no table"));
    h.entry("--ssr --nossr", {"screen space reflection, which ships off"});
    h.entry("--card-fit [--limit N]",
            wrap("type-set every stock message and adversarial ones against the card box. This "
                 "is where " +
                 limit + " characters comes from"));
    h.entry("--card-store", wrap("what the stored arrangement and its two cards are, as a launch "
                                 "would read them (reads --code, --occasion)"));
    h.entry("--card-seats", wrap("the camera yaw from which each card is read square; no render "
                                 "(reads --code, --occasion)"));
    h.entry("--card-gate", {"drive the message field’s edit gate headlessly"});
    h.entry("--card-field", wrap("lay out the message field and count the lines it draws"));
    h.entry("--card-motion", {"the turn-to-a-card suppression of the turntable"});
    h.entry("--camera-hold", {"camera behaviour across changes"});
    h.entry("--rebuild-time N", {"time N rebuilds against POSELLA_REBUILD_BUDGET_MS"});
    h.entry("--occasion-time", wrap("time occasion switches against POSELLA_OCCASION_BUDGET_MS"));
    h.entry("--tint-hold", {"tint switching behaviour"});
    h.entry("--ax-windows", {"accessibility reachability of the app’s windows"});
    h.entry("--reset-loop N", wrap("memory footprint over N rebuilds, against "
                                   "POSELLA_IDLE_BUDGET_MB and POSELLA_PEAK_BUDGET_MB"));
    h.line();
    h.line("Environment:");
    h.entry("POSELLA_CODE", {"ambient gift code; typed flags win over it"});
    h.entry("POSELLA_DIAGNOSE=PATH", {"tracing log"});
    h.entry("POSELLA_SNAPSHOT_DIR", {"where SIGUSR1 writes a live snapshot"});
    h.entry("POSELLA_REDUCE_MOTION", {"pin the motion setting"});
    h.entry("POSELLA_DETAIL F", {"multiplier on every derived segment count"});
    return h.take();
}

}  // namespace posella
