// Typed card messages are outside input: any bytes must normalise to a stable canonical form,
// and whatever the gate accepts must print inside the card.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringView>

#include "cards/card_flags.h"
#include "cards/card_messages.h"
#include "cards/card_type.h"
#include "cards/characters.h"
#include "cards/gui_session.h"

namespace {

void check(bool condition, const char* what, std::string_view text) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_card_text: %s for %zu bytes\n", what, text.size());
    std::abort();
}

}  // namespace

// fontconfig keeps its configuration and pattern caches until the process ends and never frees
// them; they are not ours and not per input.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    posella::ensureGuiApplication();
    // Fonts, fontconfig and the set size are loaded once and kept for the life of the process;
    // loading them here keeps that out of every input's leak accounting.
    (void)posella::CardType::setSize();
    (void)posella::CardType::accepts("Warm \"up\" \U0001F44D\u0663 e\u0301 \u05D0 \u0E01 \u4E00",
                                     posella::CardType::characterLimit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace posella;
    // Breaking a long word measures every prefix; past the card's limits nothing new happens.
    if (size > 400) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string normalised = normalise(text);
    check(normalise(normalised) == normalised, "normalise is not stable", text);
    check(normalised.find('\'') == std::string::npos, "a straight apostrophe survived", text);
    check(normalised.find('"') == std::string::npos, "a straight double quote survived", text);
    check(normalised.empty() || (normalised.front() != '\n' && normalised.back() != '\n'),
          "blank line at an end", text);
    // Spaces are whole characters here: a space carrying a combining mark is a mark, not a space.
    const QString canonical = QString::fromStdString(normalised);
    const std::vector<QStringView> chars = characters(canonical);
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] != u" ") continue;
        const bool lineStart = i == 0 || chars[i - 1] == u"\n";
        const bool lineEnd = i + 1 == chars.size() || chars[i + 1] == u"\n";
        check(!lineStart && !lineEnd && chars[i + 1] != u" ", "a space survived collapsing", text);
    }

    const QString raw = fromUtf8(text);
    const std::vector<QStringView> rawChars = characters(raw);
    for (int count : {1, 2, 3, 7, 40}) {
        QString expected;
        for (int i = 0; i < count && i < static_cast<int>(rawChars.size()); ++i)
            expected += rawChars[static_cast<size_t>(i)];
        check(leadingCharacters(raw, count) == expected, "leading characters disagree", text);
    }

    const bool accepted = CardType::accepts(text, CardType::characterLimit);
    check(accepted == !cardFlagRefusal("--card0", text).has_value(), "card flag and gate disagree",
          text);
    check(CardType::charactersLeft(text) == 54 - characterCount(normalised),
          "characters left miscounted", text);
    if (accepted) {
        check(characterCount(normalised) <= CardType::characterLimit, "accepted past the limit",
              text);
        const CardType::Setting setting = CardType::setting(text);
        check(static_cast<int>(setting.lines.size()) <= CardType::linesAt(setting.pointSize),
              "accepted text overflows its lines", text);
        for (const std::string& line : setting.lines)
            check(CardType::measure(line, setting.pointSize) <= CardType::typeBoxWidth,
                  "accepted text overflows the box", text);
        const std::vector<CardType::LineBox> boxes =
            CardType::lineBoxes(setting.lines, setting.pointSize);
        check(boxes.size() == setting.lines.size(), "a line without a box", text);
    } else {
        const std::string reason = CardType::refusalReason(text);
        check(reason == "That needs more lines than the card has." ||
                  reason == "That is as much as the card holds.",
              "unknown refusal", text);
    }
    return 0;
}
