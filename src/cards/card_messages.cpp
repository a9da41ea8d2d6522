/*
 * Turns typed card text into its stored form and supplies the printed and stock wording of each
 * occasion. normalise replaces straight quotes, splits the text at newline characters, collapses
 * spaces within each line and trims empty lines at both ends. storedForm then maps empty text, or
 * the occasion's own printed words, to the stock message. cardSetting picks the lines a card
 * shows, and summary and spokenDescription join them. editCard runs the type gate before
 * editedCards writes one or both sides, depending on whether the pair is linked.
 */
#include "cards/card_messages.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "cards/characters.h"
#include "platform/check.h"

namespace posella {
namespace {

// Returns 0 for an empty view, and combines a leading surrogate pair so that a character beyond
// the basic plane is judged by its full code point.
char32_t firstCodePoint(QStringView c) {
    if (c.isEmpty()) return 0;
    if (c.size() > 1 && c[0].isHighSurrogate() && c[1].isLowSurrogate())
        return QChar::surrogateToUcs4(c[0], c[1]);
    return c[0].unicode();
}

bool isLetterOrNumber(QStringView c) {
    const char32_t u = firstCodePoint(c);
    return !c.isEmpty() && (QChar::isLetter(u) || QChar::isNumber(u));
}

// The platform's newline characters; a CR LF pair is one character and so one line break.
bool isNewline(QStringView c) {
    // A CR LF character is judged by its first code point, CR, so it counts as one break.
    switch (firstCodePoint(c)) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

// Each straight quote is judged by the character before it. A quote may share a character with
// what surrounds it (after a prepended mark, before a combining one); it is still replaced, and
// within a character the character itself is what precedes it.
QString typographicQuotes(QStringView text) {
    QString out;
    out.reserve(text.size());
    QStringView previous;
    for (QStringView c : characters(text)) {
        for (qsizetype i = 0; i < c.size(); ++i) {
            const QChar unit = c[i];
            // The first unit of a character looks back at the previous character; any later unit
            // looks at its own character.
            const QStringView before = i == 0 ? previous : c;
            if (unit == u'\'') {
                // Example: in don't the quote follows n and becomes U+2019; at the start of the
                // text or after a space it becomes U+2018.
                out += isLetterOrNumber(before) ? QChar(0x2019) : QChar(0x2018);
            } else if (unit == u'"') {
                // A double quote also closes after a comma or a period, so "Hi," typed with
                // straight quotes gets an opening mark and then a closing one.
                const bool closes = isLetterOrNumber(before) || before == u"," || before == u".";
                out += closes ? QChar(0x201D) : QChar(0x201C);
            } else {
                out += unit;
            }
        }
        previous = c;
    }
    return out;
}

// Only the plain space character separates words. Runs of it become one space and leading or
// trailing ones vanish, so "  a   b " gives "a b"; tabs and other white space stay as typed.
QString collapseSpaces(const QString& line) {
    QString out;
    QString word;
    auto flush = [&] {
        if (word.isEmpty()) return;
        if (!out.isEmpty()) out += u' ';
        out += word;
        word.clear();
    };
    for (QStringView c : characters(line)) {
        if (c == u" ")
            flush();
        else
            word += c;
    }
    flush();
    return out;
}

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += separator;
        out += lines[i];
    }
    return out;
}

}  // namespace

QString normalise(QStringView text) {
    const QString quoted = typographicQuotes(text);
    // Starts with one empty line, so text without newlines still gives one line; each newline
    // character starts another.
    std::vector<QString> lines(1);
    for (QStringView c : characters(quoted)) {
        if (isNewline(c))
            lines.emplace_back();
        else
            lines.back() += c;
    }
    for (QString& line : lines) line = collapseSpaces(line);
    // Only empty lines at the ends are dropped, and inner ones stay. Example: "\n a \n\n b\n"
    // gives the lines "", "a", "", "b", "" and so "a\n\nb". Any newline character comes back as
    // \n.
    size_t first = 0;
    size_t end = lines.size();
    while (first < end && lines[first].isEmpty()) ++first;
    while (end > first && lines[end - 1].isEmpty()) --end;
    QString out;
    for (size_t i = first; i < end; ++i) {
        if (i > first) out += u'\n';
        out += lines[i];
    }
    return out;
}

std::string normalise(std::string_view text) {
    return toUtf8(normalise(QStringView(fromUtf8(text))));
}

CardMessage storedForm(std::string_view text, Occasion occasion) {
    std::string normalised = normalise(text);
    if (normalised.empty()) return CardMessage::stock();
    // Typing the occasion's own words back gives the printed card, not a copy of it.
    if (normalised == joined(printedLines(occasion), " ")) return CardMessage::stock();
    // Reached only when the text differs from the printed lines joined by spaces. For birthday,
    // "Happy   Birthday" gives the stock card, while "Happy\nBirthday" stays custom.
    return CardMessage::custom(std::move(normalised));
}

const std::vector<std::string>& printedLines(Occasion occasion) {
    // One row per occasion, indexed by its raw value; row 0 has no lines.
    static const std::array<std::vector<std::string>, allOccasions.size()> table{{
        {},
        {"Happy", "Birthday"},
        {"Happy", "Anniversary"},
        {"I Love You"},
        {"Happy", "Valentine’s", "Day"},
        {"Thank You"},
        {"Congratulations"},
        {"Thinking", "of You"},
        {"Happy", "Mother’s", "Day"},
        {"Happy", "Women’s", "Day"},
        {"With", "Sympathy"},
        {"Get Well", "Soon"},
    }};
    const auto index = static_cast<size_t>(rawValue(occasion));
    POSELLA_CHECK(index < table.size(), "printedLines: occasion %zu beyond %zu occasions", index,
                  table.size());
    return table[index];
}

const std::vector<StockMessageGroup>& stockMessageGroups() {
    static const std::vector<StockMessageGroup> groups{
        {"Birthday",
         Occasion::birthday,
         {"Happy Birthday", "Happy Birthday, with love", "Many happy returns",
          "Wishing you the happiest day"}},
        {"Anniversary",
         Occasion::anniversary,
         {"Happy Anniversary", "Happy Anniversary, my love", "To many more years",
          "A year more, and still yes"}},
        {"Love",
         Occasion::love,
         {"I Love You", "I love you, always", "Just because I love you", "You, always"}},
        {"Valentine’s Day",
         Occasion::valentine,
         {"Happy Valentine’s Day", "Be mine", "My Valentine, always", "You have my whole heart"}},
        {"Mother’s Day",
         Occasion::mothersDay,
         {"Happy Mother’s Day", "Happy Mother’s Day, with love", "Thank you for everything, Mom",
          "Love you, Mom"}},
        {"Women’s Day",
         Occasion::womensDay,
         {"Happy Women’s Day", "Happy International Women’s Day", "For a remarkable woman",
          "Celebrating you today"}},
        {"Thank You",
         Occasion::thankYou,
         {"Thank You", "Thank you, truly", "With my thanks",
          "I could not have done it without you"}},
        {"Congratulations",
         Occasion::congratulations,
         {"Congratulations", "Congratulations, you did it", "So proud of you", "Well done, you"}},
        {"Thinking of You",
         Occasion::thinkingOfYou,
         {"Thinking of You", "Thinking of you today", "You are in my thoughts",
          "Here if you need me"}},
        {"Sympathy",
         Occasion::sympathy,
         {"With deepest sympathy", "With love and sympathy", "Thinking of you and your family",
          "In loving memory"}},
        {"Get Well",
         Occasion::getWell,
         {"Get well soon", "Feel better soon", "Wishing you a speedy recovery",
          "Rest up — you are missed"}},
    };
    return groups;
}

std::vector<StockMessageGroup> stockGroups(Occasion occasion) {
    std::vector<StockMessageGroup> groups = stockMessageGroups();
    auto own = std::find_if(groups.begin(), groups.end(),
                            [&](const StockMessageGroup& g) { return g.occasion == occasion; });
    // Rotating that one element moves the occasion's group to the front and shifts the groups
    // before it down by one, while the rest keep their order. An occasion without a group leaves
    // the order as it is.
    if (own != groups.end()) std::rotate(groups.begin(), own, own + 1);
    return groups;
}

CardType::Setting cardSetting(Occasion occasion, const CardMessage& message) {
    // No occasion means no card lines at all, whatever the message holds.
    if (occasion == Occasion::none) return CardType::Setting{{}, CardType::setSize()};
    if (message.text) {
        CardType::Setting set = CardType::setting(*message.text);
        // A custom text that sets to no lines falls back to the occasion's printed lines.
        if (!set.lines.empty()) return set;
    }
    return CardType::Setting{printedLines(occasion), CardType::setSize()};
}

std::pair<CardType::Setting, CardType::Setting> cardSettings(Occasion occasion,
                                                             const CardPair& pair) {
    return {cardSetting(occasion, pair.front), cardSetting(occasion, pair.back)};
}

namespace {

std::pair<std::string, std::string> quotedCards(const CardPair& pair, Occasion occasion) {
    auto [front, back] = cardSettings(occasion, pair);
    return {joined(front.lines, " "), joined(back.lines, " ")};
}

}  // namespace

std::string summary(const CardPair& pair, Occasion occasion) {
    auto [front, back] = quotedCards(pair, occasion);
    // Cards that read the same are summarised once; otherwise the summary reads front / back.
    if (front == back) return front;
    return front + " / " + back;
}

std::string spokenDescription(const CardPair& pair, Occasion occasion) {
    // Without an occasion there is no card to describe, and "reads ." would be read aloud.
    if (occasion == Occasion::none) return {};
    auto [front, back] = quotedCards(pair, occasion);
    if (front == back) return "A card in the arrangement reads " + front + ".";
    return "A card in the arrangement reads " + front + ". A second card, on the far side, reads " +
           back + ".";
}

CardPair editedCards(const CardPair& pair, CardSide side, std::string_view text,
                     Occasion occasion) {
    CardPair edited = pair;
    const CardMessage stored = storedForm(text, occasion);
    // A linked pair takes the text on both sides, whichever side was edited.
    if (pair.linked) {
        edited.front = stored;
        edited.back = stored;
    } else if (side == CardSide::front) {
        edited.front = stored;
    } else {
        edited.back = stored;
    }
    return edited;
}

CardEdit editCard(const CardPair& pair, CardSide side, std::string_view text, Occasion occasion) {
    // On refusal the pair comes back unchanged, together with the gate's reason.
    if (!CardType::accepts(text, CardType::characterLimit))
        return CardEdit{pair, CardType::refusalReason(text)};
    return CardEdit{editedCards(pair, side, text, occasion), std::nullopt};
}

CardPair withLinked(const CardPair& pair, bool linked) {
    CardPair changed = pair;
    changed.linked = linked;
    // Linking copies the front over the back; unlinking leaves both cards as they are.
    if (linked) changed.back = changed.front;
    return changed;
}

}  // namespace posella
