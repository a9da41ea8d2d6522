/*
 * Reads and writes the card pair in the user settings, one key per message plus the link flag.
 * Loading passes each stored message through CardType::accepts and falls back to the stock card
 * when it no longer fits. Saving is skipped in headless runs. gatedCardPersistence wraps the two
 * loaders and savers as lambdas.
 */
#include "cards/card_store.h"

#include <string>

#include "cards/card_messages.h"
#include "cards/card_type.h"
#include "cards/characters.h"
#include "cards/gui_session.h"
#include "platform/process.h"
#include "platform/trace.h"

namespace posella {
namespace {

CardMessage loadMessage(const Settings& settings, const char* key) {
    const std::optional<std::string> text = settings.string(key);
    // A missing key and an empty string both read as the stock card.
    if (!text || text->empty()) return CardMessage::stock();
    if (!CardType::accepts(*text, CardType::characterLimit)) {
        // Nothing is written back: the next save replaces the key.
        trace("[cards] stored message of " + std::to_string(characterCount(normalise(*text))) +
              " characters does not fit the card — printing the stock card instead");
        return CardMessage::stock();
    }
    return CardMessage::custom(*text);
}

void storeMessage(Settings& settings, const char* key, const CardMessage& message) {
    // A stock message has no text, so it and an empty text both remove the key, which the next
    // load reads back as stock.
    if (message.text && !message.text->empty())
        settings.setString(key, *message.text);
    else
        settings.remove(key);
}

}  // namespace

CardPair loadStoredCards(const Settings& settings) {
    // Called before any message is read, because accepts measures text and needs a
    // QGuiApplication.
    ensureGuiApplication();
    return CardPair{loadMessage(settings, "cardFront"), loadMessage(settings, "cardBack"),
                    settings.boolean("cardsLinked").value_or(true)};
}

CardPair loadStoredCards() {
    return loadStoredCards(settings());
}

void saveCards(Settings& settings, const CardPair& pair) {
    // The settings store ignores writes in a headless run too; saying it here keeps the rule
    // whatever store is passed in.
    if (isHeadlessRun()) return;
    storeMessage(settings, "cardFront", pair.front);
    storeMessage(settings, "cardBack", pair.back);
    // Always written, even when both messages removed their keys.
    settings.setBool("cardsLinked", pair.linked);
}

void saveCards(const CardPair& pair) {
    saveCards(settings(), pair);
}

CardPersistence gatedCardPersistence() {
    CardPersistence persistence;
    persistence.load = [](const Settings& s) { return loadStoredCards(s); };
    persistence.save = [](Settings& s, const CardPair& pair) { saveCards(s, pair); };
    return persistence;
}

}  // namespace posella
