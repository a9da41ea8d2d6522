/*
 * Self-checks that the offline runner dispatches to. Each prints its cases to standard output
 * through say, marking each one "ok" or "FAIL", and returns its exit status. Most return 1 when a
 * case fails and 2 when a flag value is refused. The fit check sets stock and widest-letter
 * messages through CardType; the gate check drives editCard as a typist would; the store check
 * reports the stored arrangement's cards; the seats check builds an arrangement and reads each
 * placard's facing; the rebuild check times repeated builds against a budget.
 */
#include "app/self_checks.h"

#include <cstdio>
#include <string>
#include <vector>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "cards/card_messages.h"
#include "cards/card_store.h"
#include "cards/card_type.h"
#include "cards/characters.h"
#include "composer/composer.h"
#include "platform/environment.h"
#include "platform/settings.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

// Adds the newline and flushes after each line, so the output can be followed while a long check
// is still running.
void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The lines of a card setting joined with " / ", so a whole card fits on one report line.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : " / ") + l;
    return out;
}

std::string number(double v, int decimals = 2) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

// Whether a setting prints whole: as many lines as its size holds, each inside the type box.
bool printsWhole(const CardType::Setting& s) {
    // A setting fails on too many lines for its point size or on any line wider than the type box;
    // the 1e-6 allowance keeps floating-point rounding from failing a line that fits exactly.
    if (int(s.lines.size()) > CardType::linesAt(s.pointSize)) return false;
    for (const auto& line : s.lines)
        if (CardType::measure(line, s.pointSize) > CardType::typeBoxWidth + 1e-6) return false;
    return true;
}

}  // namespace

int runCardFitCheck(const Arguments& arguments) {
    int limit = CardType::characterLimit;
    if (auto value = flagValue("--limit", arguments)) {
        auto parsed = parseInteger(*value);
        if (!parsed || *parsed < 1 || *parsed > 1000) {
            std::fprintf(stderr, "--limit %s: expected an integer in 1...1000\n", value->c_str());
            return 2;
        }
        limit = int(*parsed);
    }
    int failures = 0;
    say("card face " + CardType::face().family + ", set size " + number(CardType::setSize()));
    for (Occasion o : allOccasions) {
        if (o == Occasion::none) continue;
        const CardType::Setting s = cardSetting(o, CardMessage::stock());
        // A printed occasion card must fit and also stay at the set size, so a stock card that
        // only fits after shrinking counts as a failure; Occasion::none has no card and is
        // skipped.
        const bool ok = printsWhole(s) && s.pointSize == CardType::setSize();
        failures += !ok;
        say(std::string(ok ? "ok   " : "FAIL ") + "printed " + std::string(cardName(o)) + " at " +
            number(s.pointSize) + ": " + joined(s.lines));
    }
    for (const auto& group : stockMessageGroups()) {
        for (const auto& message : group.messages) {
            const CardType::Setting s = CardType::setting(message);
            // A stock message must print whole and also be accepted under the limit in use, which
            // --limit can lower or raise.
            const bool ok = printsWhole(s) && CardType::accepts(message, limit);
            failures += !ok;
            say(std::string(ok ? "ok   " : "FAIL ") + "stock at " + number(s.pointSize) + ": " +
                joined(s.lines));
        }
    }
    // The widest letters, in words of ordinary length, up to the limit: the limit is sound only
    // if every such message still prints whole at the floor size.
    for (const char* letter : {"W", "M", "m", "w", "@"}) {
        std::string text;
        int count = 0;
        // Every eighth character is a space, giving seven-letter words: with a limit of 10 the
        // text is "WWWWWWW WW", exactly as long as the limit.
        while (count < limit) {
            if (count % 8 == 7) {
                text += ' ';
            } else {
                text += letter;
            }
            ++count;
        }
        const CardType::Setting s = CardType::setting(text);
        const bool ok = printsWhole(s);
        failures += !ok;
        say(std::string(ok ? "ok   " : "FAIL ") + std::to_string(limit) + " × " + letter + " at " +
            number(s.pointSize) + " on " + std::to_string(s.lines.size()) + " lines");
    }
    say("This is where " + std::to_string(CardType::characterLimit) +
        " characters comes from: the widest messages of that length still print whole at " +
        number(CardType::floorSize, 0) + " pt.");
    say(failures ? std::to_string(failures) + " card settings do not fit" : "every card fits");
    return failures ? 1 : 0;
}

int runCardStoreCheck(const Arguments& arguments) {
    // The recipe comes from --code, otherwise from the stored "recipe"; a stored code that no
    // longer decodes is reported but is not a failure. The cards are always the stored ones, even
    // with --code.
    Settings& store = settings();
    std::optional<PosellaRecipe> recipe;
    if (auto code = flagValue("--code", arguments)) {
        recipe = decodeGiftCode(*code);
        if (!recipe) {
            std::fprintf(stderr, "not a valid gift code: %s\n", code->c_str());
            return 1;
        }
    } else if (auto stored = store.string("recipe")) {
        recipe = decodeGiftCode(*stored);
        if (!recipe) say("stored recipe " + *stored + " does not decode; a launch draws afresh");
    }
    if (!recipe) {
        say("no stored arrangement; a launch draws a random one");
        return 0;
    }
    recipe->cards = loadStoredCards(store);
    // --occasion replaces the occasion after the cards are loaded, so the stored cards are shown
    // against the new occasion.
    if (auto occasion = flagValue("--occasion", arguments)) {
        auto raw = parseInteger(*occasion);
        auto o = raw ? occasionFromRaw(*raw) : std::nullopt;
        if (!o) {
            std::fprintf(stderr, "--occasion %s: expected an integer in 0...11\n",
                         occasion->c_str());
            return 2;
        }
        recipe->occasion = *o;
    }
    say("arrangement " + encodeGiftCode(*recipe) + " occasion " +
        std::string(cardName(recipe->occasion)) + (recipe->cards.linked ? " linked" : " unlinked"));
    const auto [front, back] = cardSettings(recipe->occasion, recipe->cards);
    say("front " + std::string(recipe->cards.front.isStock() ? "printed" : "typed") + " at " +
        number(front.pointSize) + ": " + joined(front.lines));
    say("back  " + std::string(recipe->cards.back.isStock() ? "printed" : "typed") + " at " +
        number(back.pointSize) + ": " + joined(back.lines));
    say(summary(recipe->cards, recipe->occasion));
    return 0;
}

int runCardGateCheck(const Arguments&) {
    int failures = 0;
    // Counts each failed expectation and prints one ok or FAIL line for it.
    auto expect = [&](bool ok, const std::string& what) {
        failures += !ok;
        say(std::string(ok ? "ok   " : "FAIL ") + what);
    };
    // Typing one character at a time: the gate holds at the limit with its reason.
    std::string typed;
    std::string refusal;
    const std::string source = "Happy birthday to the best sister anyone could wish for, love";
    // Each step offers the text typed so far plus one character, and the first refusal stops the
    // loop with the last accepted text kept. If the source were no longer than the limit there
    // would be no refusal and both expectations below would fail.
    for (size_t i = 0; i < source.size(); ++i) {
        const std::string next = typed + source[i];
        const CardEdit edit = editCard(CardPair{}, CardSide::front, next, Occasion::birthday);
        if (edit.refusal) {
            refusal = *edit.refusal;
            break;
        }
        typed = next;
    }
    expect(characterCount(normalise(typed)) == CardType::characterLimit,
           "typing stops at " + std::to_string(characterCount(normalise(typed))) + " characters");
    expect(refusal == "That is as much as the card holds.", "refused with \"" + refusal + "\"");
    // Returns: six lines go in, a seventh is refused with the line reason.
    std::string lines;
    std::string lineRefusal;
    int accepted = 0;
    for (int i = 0; i < 8; ++i) {
        const std::string next = lines + (lines.empty() ? "" : "\n") + "Line " + std::to_string(i);
        const CardEdit edit = editCard(CardPair{}, CardSide::front, next, Occasion::birthday);
        if (edit.refusal) {
            lineRefusal = *edit.refusal;
            break;
        }
        lines = next;
        ++accepted;
    }
    expect(accepted == 6, std::to_string(accepted) + " lines accepted");
    expect(lineRefusal == "That needs more lines than the card has.",
           "seventh line refused with \"" + lineRefusal + "\"");
    // A trailing Return after six lines is not a seventh line.
    expect(!editCard(CardPair{}, CardSide::front, lines + "\n", Occasion::birthday).refusal,
           "a trailing Return after six lines is accepted");
    // Linked cards take the same message; the occasion's own words are the printed card.
    const CardEdit same =
        editCard(CardPair{}, CardSide::back, "Happy Birthday", Occasion::birthday);
    expect(same.pair.front.isStock() && same.pair.back.isStock(),
           "typing the printed words gives the printed card");
    say(failures ? std::to_string(failures) + " gate checks failed" : "the gate holds");
    return failures ? 1 : 0;
}

namespace {

// The default recipe unless --code replaces it, then an optional occasion; each refusal is written
// here, and the caller turns an absent result into status 2.
std::optional<PosellaRecipe> recipeFromArguments(const Arguments& arguments) {
    PosellaRecipe recipe;
    if (auto code = flagValue("--code", arguments)) {
        auto decoded = decodeGiftCode(*code);
        if (!decoded) {
            std::fprintf(stderr, "not a valid gift code: %s\n", code->c_str());
            return std::nullopt;
        }
        recipe = *decoded;
    }
    if (auto occasion = flagValue("--occasion", arguments)) {
        auto raw = parseInteger(*occasion);
        auto o = raw ? occasionFromRaw(*raw) : std::nullopt;
        if (!o) {
            std::fprintf(stderr, "--occasion %s: expected an integer in 0...11\n",
                         occasion->c_str());
            return std::nullopt;
        }
        recipe.occasion = *o;
    }
    return recipe;
}

}  // namespace

int runCardSeatsCheck(const Arguments& arguments) {
    auto recipe = recipeFromArguments(arguments);
    if (!recipe) return 2;
    // A recipe without an occasion is given the birthday, so that it has cards to check.
    if (recipe->occasion == Occasion::none) recipe->occasion = Occasion::birthday;
    const PosellaContents contents = PosellaComposer::build(*recipe, false, true);
    int cards = 0;
    int failures = 0;
    for (int i = 0; i < 2; ++i) {
        // Looks for "placard0" and "placard1"; a missing card is only counted here and fails the
        // check below unless both stand.
        const Node* card = contents.root->childNamed("placard" + std::to_string(i));
        if (!card) continue;
        ++cards;
        const auto facing = card->number("cardFacing");
        if (!facing || !std::isfinite(*facing)) {
            ++failures;
            say("FAIL card " + std::to_string(i) + " carries no facing");
            continue;
        }
        // std::remainder brings the facing into −π…π: a facing of 4.0 becomes 4.0 − 2π ≈ −2.283
        // rad, about −130.8°.
        double yaw = std::remainder(*facing, 2 * 3.14159265358979323846);
        say("card " + std::to_string(i) + " reads square from yaw " + number(yaw, 3) + " (" +
            number(yaw * 180 / 3.14159265358979323846, 1) + "°)");
    }
    if (cards != 2) {
        ++failures;
        say("FAIL " + std::to_string(cards) + " cards stand in " + encodeGiftCode(*recipe));
    }
    return failures ? 1 : 0;
}

int runRebuildTimeCheck(const Arguments& arguments) {
    int builds = 5;
    // The dispatching flag carries the count: "--rebuild-time" alone gives 5 builds, and
    // "--rebuild-time 20" gives 20.
    if (auto value = flagValue("--rebuild-time", arguments)) {
        auto parsed = parseInteger(*value);
        if (!parsed || *parsed < 1 || *parsed > 1000) {
            std::fprintf(stderr, "--rebuild-time %s: expected a count in 1...1000\n",
                         value->c_str());
            return 2;
        }
        builds = int(*parsed);
    }
    // The budget is 400 ms unless the environment gives a positive decimal; zero, negative or
    // unparsable values keep 400.
    double budget = 400;
    if (const char* env = environment::rebuildBudgetMs())
        if (auto parsed = parseDecimal(env); parsed && *parsed > 0) budget = *parsed;
    PosellaRecipe recipe;
    std::vector<double> times;
    for (int i = 0; i < builds; ++i) {
        // Vary the seed so no cache of the previous build answers for this one.
        recipe.seed = uint32_t(7 + i);
        const auto start = std::chrono::steady_clock::now();
        const PosellaContents contents = PosellaComposer::build(recipe, false, true);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        times.push_back(ms);
        say("build " + encodeGiftCode(recipe) + " " + number(ms, 1) + " ms " +
            std::to_string(contents.triangleEstimate) + " triangles");
    }
    std::sort(times.begin(), times.end());
    // At least one build always runs, so the index exists; for an even count it takes the upper
    // middle, e.g. index 2 of 4 sorted times.
    const double median = times[times.size() / 2];
    const bool ok = median <= budget;
    say(std::string(ok ? "ok   " : "FAIL ") + "median " + number(median, 1) + " ms against " +
        number(budget, 0) + " ms");
    return ok ? 0 : 1;
}

}  // namespace posella
