/*
 * Chooses the recipe a run starts with, and stores the card pair in settings under cardFront,
 * cardBack and cardsLinked. launchRecipe uses the supplied CardPersistence for stored and newly
 * drawn recipes.
 */
#include "recipe/launch_recipe.h"

#include <cstdio>
#include <cstdlib>

#include "platform/environment.h"
#include "platform/process.h"
#include "recipe/gift_code.h"

namespace posella {

CardPersistence plainCardPersistence() {
    CardPersistence p;
    p.load = [](const Settings& s) {
        auto message = [&](const char* key) {
            auto text = s.string(key);
            // A missing or empty string reads as the stock message, and cardsLinked defaults to
            // true.
            return text && !text->empty() ? CardMessage::custom(*text) : CardMessage::stock();
        };
        return CardPair{message("cardFront"), message("cardBack"),
                        s.boolean("cardsLinked").value_or(true)};
    };
    p.save = [](Settings& s, const CardPair& pair) {
        auto store = [&](const char* key, const CardMessage& m) {
            // Stock or empty messages remove their key, so loading them back yields stock again.
            if (m.text && !m.text->empty())
                s.setString(key, *m.text);
            else
                s.remove(key);
        };
        store("cardFront", pair.front);
        store("cardBack", pair.back);
        s.setBool("cardsLinked", pair.linked);
    };
    return p;
}

PosellaRecipe launchRecipe(Settings& settings, const CardPersistence& cards) {
    if (const char* env = environment::code(); env && *env) {
        // A code from the environment keeps the default cards, and settings are neither read nor
        // written.
        if (auto recipe = decodeGiftCode(env)) return *recipe;
        std::fprintf(stderr, "POSELLA_CODE=%s is not a valid gift code\n", env);
        std::fflush(stderr);
        std::exit(1);
    }
    if (auto stored = settings.string("recipe")) {
        if (auto recipe = decodeGiftCode(*stored)) {
            recipe->cards = cards.load(settings);
            return *recipe;
        }
    }
    // A stored code that fails to decode falls through to here and is replaced, unless the run is
    // headless.
    PosellaRecipe recipe = randomRecipe();
    if (!isHeadlessRun()) {
        settings.setString("recipe", encodeGiftCode(recipe));
        cards.save(settings, recipe.cards);
    }
    return recipe;
}

}  // namespace posella
