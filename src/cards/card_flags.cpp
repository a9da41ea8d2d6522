/*
 * Checks a command-line card text against the card's character, line and width limits, then
 * applies an accepted text to one side of a card pair.
 */
#include "cards/card_flags.h"

#include "cards/card_type.h"
#include "cards/card_type_internal.h"
#include "cards/characters.h"
#include "cards/gui_session.h"

namespace posella {

std::optional<std::string> cardFlagRefusal(std::string_view flag, std::string_view text) {
    // Type-setting below measures text, so an application object must exist first.
    ensureGuiApplication();
    const QString normalised = normalise(QStringView(fromUtf8(text)));
    const std::string name(flag);
    // Counts the normalised text, the form that would be stored, so runs of spaces that normalise
    // collapses do not count against the limit.
    if (int count = characterCount(normalised); count > CardType::characterLimit)
        return name + ": " + std::to_string(count) + " characters, and the card holds " +
               std::to_string(CardType::characterLimit);
    CardType::detail::Measurer measurer;
    const CardType::detail::TypesetLines set =
        CardType::detail::typeset(normalised, CardType::floorSize, measurer);
    const int held = CardType::linesAt(CardType::floorSize);
    if (static_cast<int>(set.lines.size()) > held)
        return name + ": " + std::to_string(set.lines.size()) + " lines, and the card holds " +
               std::to_string(held);
    for (const QString& line : set.lines) {
        // A line still wider than the box after type-setting is one that could not be broken; the
        // refusal quotes that whole line.
        if (measurer.width(line, CardType::floorSize) > CardType::typeBoxWidth)
            return name + ": “" + line.toStdString() + "” is wider than the card";
    }
    return std::nullopt;
}

CardPair withCardFlag(const CardPair& pair, CardSide side, std::string_view text,
                      Occasion occasion) {
    CardPair changed = pair;
    // Unlinking first means only the named side changes, whereas editedCards would write both
    // sides of a linked pair.
    changed.linked = false;
    (side == CardSide::front ? changed.front : changed.back) = storedForm(text, occasion);
    return changed;
}

}  // namespace posella
