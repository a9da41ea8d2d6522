/*
 * Checks how the launch recipe is chosen: a code in POSELLA_CODE first, then the code stored in
 * settings with its card settings, otherwise a random recipe that is stored unless the run is
 * headless. The fixture gives each test a fresh settings file in a temporary directory and clears
 * the variable and the headless flag, so no test sees another's state.
 */
#include "recipe/launch_recipe.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#include "platform/process.h"
#include "recipe/gift_code.h"

namespace posella {
namespace {

class LaunchRecipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        useSettingsFile(dir.filePath("Posella.conf").toStdString());
        unsetenv("POSELLA_CODE");
        setHeadlessRun(false);
    }
    void TearDown() override { setHeadlessRun(false); }
    QTemporaryDir dir;
};

TEST_F(LaunchRecipeTest, StoredCodeIsUsedWithItsCards) {
    settings().setString("recipe", "0JR30-GPT8Y");
    settings().setString("cardFront", "Hello");
    settings().setBool("cardsLinked", false);
    const PosellaRecipe r = launchRecipe(settings(), plainCardPersistence());
    EXPECT_EQ(encodeGiftCode(r), "0JR30-GPT8Y");
    EXPECT_EQ(r.cards.front, CardMessage::custom("Hello"));
    // Only the front card was stored, so the back stays stock; cardsLinked false keeps the two
    // apart.
    EXPECT_EQ(r.cards.back, CardMessage::stock());
    EXPECT_FALSE(r.cards.linked);
}

TEST_F(LaunchRecipeTest, EnvironmentCodeWinsAndIsNotStored) {
    settings().setString("recipe", "0JR30-GPT8Y");
    setenv("POSELLA_CODE", "zzzzz 73zqb", 1);
    const PosellaRecipe r = launchRecipe(settings(), plainCardPersistence());
    unsetenv("POSELLA_CODE");
    EXPECT_EQ(encodeGiftCode(r), "ZZZZZ-73ZQB");
    // The stored code is untouched, so the environment code lasts for this launch only.
    EXPECT_EQ(settings().string("recipe"), "0JR30-GPT8Y");
}

TEST_F(LaunchRecipeTest, UndecodableStoredCodeDrawsAndStoresARandomRecipe) {
    settings().setString("recipe", "not a code");
    const PosellaRecipe r = launchRecipe(settings(), plainCardPersistence());
    EXPECT_GE(r.flowerCount, 18);
    EXPECT_EQ(settings().string("recipe"), encodeGiftCode(r));
    // A freshly drawn recipe is stored with linked cards.
    EXPECT_EQ(settings().boolean("cardsLinked"), true);
}

TEST_F(LaunchRecipeTest, HeadlessRunDrawsButStoresNothing) {
    setHeadlessRun(true);
    const PosellaRecipe r = launchRecipe(settings(), plainCardPersistence());
    EXPECT_GE(r.flowerCount, 18);
    EXPECT_FALSE(settings().string("recipe"));
    // Not even an empty settings file is written.
    EXPECT_FALSE(QFile::exists(dir.filePath("Posella.conf")));
}

TEST_F(LaunchRecipeTest, InvalidEnvironmentCodeIsFatal) {
    // Ten zeros fail the check, since an all-zero payload needs check character D as "00000-0000D"
    // shows; a bad environment code ends the process with status 1 instead of drawing.
    setenv("POSELLA_CODE", "00000-00000", 1);
    EXPECT_EXIT(launchRecipe(settings(), plainCardPersistence()), ::testing::ExitedWithCode(1),
                "POSELLA_CODE=00000-00000 is not a valid gift code");
    unsetenv("POSELLA_CODE");
}

}  // namespace
}  // namespace posella
