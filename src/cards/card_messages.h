#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cards/card_type.h"
#include "recipe/card_pair.h"
#include "recipe/catalogues.h"

namespace posella {

// What a card says: the canonical form of typed messages, the printed card and the stock
// suggestions of each occasion, and the one-line texts that quote a pair of cards. Pure
// functions; those that set type measure text (see cards/card_type.h for the threading rule).

// The canonical form of a typed message: straight quotes become typographic ones by the
// character before them, each line loses leading, trailing and repeated spaces, blank lines
// before the first and after the last text line are dropped, and lines are joined with line
// feeds.
std::string normalise(std::string_view text);
QString normalise(QStringView text);

// What is stored when the user types text on a card of the occasion: the printed card when the
// text normalises to nothing or to the occasion's own printed words, else the normalised text.
CardMessage storedForm(std::string_view text, Occasion occasion);

// The occasion's printed card, already broken as it prints; none has no lines.
const std::vector<std::string>& printedLines(Occasion occasion);

// A list of suggested messages for one occasion.
struct StockMessageGroup {
    std::string title;
    Occasion occasion = Occasion::none;
    std::vector<std::string> messages;

    friend bool operator==(const StockMessageGroup&, const StockMessageGroup&) = default;
};

// The fixed list of groups, built once on first use.
const std::vector<StockMessageGroup>& stockMessageGroups();

// The fixed list with the occasion's group moved to the front, the others in their order.
std::vector<StockMessageGroup> stockGroups(Occasion occasion);

// How one card prints: nothing for occasion none; the printed lines at the set size for the
// stock card or a message that normalises to nothing; otherwise the message's own setting.
CardType::Setting cardSetting(Occasion occasion, const CardMessage& message);
// Both cards, front first.
std::pair<CardType::Setting, CardType::Setting> cardSettings(Occasion occasion,
                                                             const CardPair& pair);

// The cards quoted on one line: "{front}" when both read the same, else "{front} / {back}".
std::string summary(const CardPair& pair, Occasion occasion);

// The accessibility description of the cards; empty when the occasion has no card.
std::string spokenDescription(const CardPair& pair, Occasion occasion);

// Editing. The side being edited matters only while the cards are unlinked.
enum class CardSide { front, back };

// The pair after the user typed text on one side: the stored form is written into the edited
// side, or into both while the cards are linked. No gate is applied here.
CardPair editedCards(const CardPair& pair, CardSide side, std::string_view text, Occasion occasion);

// An edit through the gate: a refused text leaves the pair as it was and says why.
struct CardEdit {
    CardPair pair;
    std::optional<std::string> refusal;

    friend bool operator==(const CardEdit&, const CardEdit&) = default;
};
CardEdit editCard(const CardPair& pair, CardSide side, std::string_view text, Occasion occasion);

// Linking or unlinking the cards. Unlinking keeps both messages; linking makes the far card say
// what the front says, since linked cards carry one message.
CardPair withLinked(const CardPair& pair, bool linked);

}  // namespace posella
