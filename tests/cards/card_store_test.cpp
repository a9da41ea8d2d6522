// The stored card pair, read and written through the real settings file.

#include <gtest/gtest.h>

#include <QSettings>

#include <fstream>
#include <sstream>
#include <string>

#include "cards/card_store.h"
#include "cards/cards_test_env.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "recipe/gift_code.h"
#include "recipe/launch_recipe.h"

namespace posella {
namespace {

// Reads the file's bytes whole, so a test can compare the settings file before and after a call.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class CardStore : public testing::Test {
  protected:
    // Each test gets its own settings file named after the test, deleted first so values from an
    // earlier run cannot leak in, before the store is pointed at it.
    void SetUp() override {
        path_ = test::scratchDirectory() + "/" +
                testing::UnitTest::GetInstance()->current_test_info()->name() + ".conf";
        std::remove(path_.c_str());
        useSettingsFile(path_);
    }
    // Headless mode is switched back off and the store moves to another file, so no later test
    // writes into this test's file.
    void TearDown() override {
        setHeadlessRun(false);
        useSettingsFile(test::scratchDirectory() + "/unused.conf");
    }

    // Writes keys as another program (or an older build) would have left them.
    void storeRaw(const char* key, const QVariant& value) {
        // Writes straight to the INI file on path_, past the store, to set up exactly what a test
        // needs on disk.
        QSettings raw(QString::fromStdString(path_), QSettings::IniFormat);
        raw.setValue(QString::fromLatin1(key), value);
        raw.sync();
        // Reloading matters because the store may still hold values it read before this raw write.
        useSettingsFile(path_);  // read the file afresh
    }
    // Checks the file itself, not the store, so a removed key is seen as removed.
    bool hasRaw(const char* key) {
        QSettings raw(QString::fromStdString(path_), QSettings::IniFormat);
        return raw.contains(QString::fromLatin1(key));
    }

    std::string path_;
};

// An empty file gives the defaults: stock on both faces, linked true.
TEST_F(CardStore, NothingStoredIsTwoPrintedLinkedCards) {
    EXPECT_EQ(loadStoredCards(), (CardPair{CardMessage::stock(), CardMessage::stock(), true}));
}

TEST_F(CardStore, SavedPairLoadsBack) {
    const CardPair pairs[] = {
        {CardMessage::custom("Hi Mum"), CardMessage::stock(), false},
        {CardMessage::custom("Dear Jo\n\nLove, Sam"), CardMessage::custom("x"), false},
        {CardMessage::custom("Zu\u0308rich \U0001F468\u200D\U0001F469\u200D\U0001F467"),
         CardMessage::custom("Zu\u0308rich \U0001F468\u200D\U0001F469\u200D\U0001F467"), true},
        {CardMessage::stock(), CardMessage::stock(), true},
    };
    for (const CardPair& pair : pairs) {
        saveCards(pair);
        // Reloading between save and load makes the comparison go through the file rather than
        // anything held in memory.
        useSettingsFile(path_);
        EXPECT_EQ(loadStoredCards(), pair);
    }
}

TEST_F(CardStore, PrintedCardRemovesItsKey) {
    saveCards(CardPair{CardMessage::custom("one"), CardMessage::custom("two"), false});
    EXPECT_TRUE(hasRaw("cardFront"));
    EXPECT_TRUE(hasRaw("cardBack"));
    // An empty custom message removes its key just as the stock card does, while cardsLinked is
    // always written.
    saveCards(CardPair{CardMessage::stock(), CardMessage::custom(""), false});
    EXPECT_FALSE(hasRaw("cardFront"));
    EXPECT_FALSE(hasRaw("cardBack"));
    EXPECT_TRUE(hasRaw("cardsLinked"));
}

// Only a stored false reads as unlinked; a string or the number 0 still gives true.
TEST_F(CardStore, LinkedReadsTrueUnlessStoredAsFalse) {
    storeRaw("cardsLinked", QStringLiteral("perhaps"));
    EXPECT_TRUE(loadStoredCards().linked);
    storeRaw("cardsLinked", 0);
    EXPECT_TRUE(loadStoredCards().linked);
    storeRaw("cardsLinked", false);
    EXPECT_FALSE(loadStoredCards().linked);
}

TEST_F(CardStore, StoredMessageIsTakenExactlyAsStored) {
    // Within the gate once normalised, so it loads as it stands; the next save stores it as is.
    const std::string spaced = "  Hi   Mum  ";
    // Two spaces, "Hi", three spaces, "Mum", two spaces: the message is kept with its spaces, and
    // an empty back reads as stock.
    storeRaw("cardFront", QString::fromStdString(spaced));
    storeRaw("cardBack", QString());
    const CardPair loaded = loadStoredCards();
    EXPECT_EQ(loaded.front, CardMessage::custom(spaced));
    EXPECT_EQ(loaded.back, CardMessage::stock());
}

TEST_F(CardStore, MessageTheGateRefusesPrintsTheStockCardAndIsLogged) {
    struct Case {
        std::string stored;
        int count;
    };
    // Counts are taken after normalising: 55 y's lose their five surrounding spaces, and seven
    // digits with six newlines count 13.
    const Case cases[] = {
        {std::string(60, 'x'), 60},
        {"  " + std::string(55, 'y') + "   ", 55},
        {"1\n2\n3\n4\n5\n6\n7", 13},
    };
    for (const Case& c : cases) {
        storeRaw("cardFront", QString::fromStdString(c.stored));
        storeRaw("cardBack", QStringLiteral("Hi Mum"));
        // Snapshot taken before loading, to show that loading writes nothing back.
        const std::string before = fileText(path_);
        const CardPair loaded = loadStoredCards();
        EXPECT_EQ(loaded.front, CardMessage::stock()) << c.stored;
        EXPECT_EQ(loaded.back, CardMessage::custom("Hi Mum"));
        // Nothing is written back at load.
        EXPECT_EQ(fileText(path_), before);
        const std::string line = "[cards] stored message of " + std::to_string(c.count) +
                                 " characters does not fit the card — printing the stock card "
                                 "instead\n";
        // The refusal is logged to the trace log with the normalised count.
        EXPECT_NE(fileText(test::traceLogPath()).find(line), std::string::npos) << line;
    }
}

TEST_F(CardStore, HeadlessRunWritesNothing) {
    saveCards(CardPair{CardMessage::custom("kept"), CardMessage::stock(), true});
    const std::string before = fileText(path_);
    // While headless, neither saveCards nor the gated persistence's own save touch the file.
    setHeadlessRun(true);
    saveCards(CardPair{CardMessage::custom("replaced"), CardMessage::custom("too"), false});
    gatedCardPersistence().save(settings(),
                                CardPair{CardMessage::stock(), CardMessage::stock(), false});
    setHeadlessRun(false);
    EXPECT_EQ(fileText(path_), before);
    // After reload the pair saved before headless mode comes back unchanged.
    useSettingsFile(path_);
    EXPECT_EQ(loadStoredCards(),
              (CardPair{CardMessage::custom("kept"), CardMessage::stock(), true}));
}

TEST_F(CardStore, LaunchRecipeRestoresGatedCards) {
    PosellaRecipe stored;
    stored.seed = 4242;
    stored.occasion = Occasion::birthday;
    storeRaw("recipe", QString::fromStdString(encodeGiftCode(stored)));
    storeRaw("cardFront", QString::fromStdString(std::string(70, 'z')));
    storeRaw("cardBack", QStringLiteral("Love, Sam"));
    storeRaw("cardsLinked", false);
    // Seed and occasion come from the encoded recipe, while the cards come through the gated
    // persistence: the 70-letter front fails the gate and prints stock, and the back and unlinked
    // flag stay.
    const PosellaRecipe launched = launchRecipe(settings(), gatedCardPersistence());
    EXPECT_EQ(launched.seed, 4242u);
    EXPECT_EQ(launched.occasion, Occasion::birthday);
    EXPECT_EQ(launched.cards,
              (CardPair{CardMessage::stock(), CardMessage::custom("Love, Sam"), false}));
}

}  // namespace
}  // namespace posella
