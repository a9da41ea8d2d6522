// Quality over a sweep of random recipes: stems stay inside the vase and stand on its floor,
// blooms keep out of the wall and above the rim. Geometry checks need the layout, not fine
// tessellation, so the sweep runs at a coarse detail (layout never depends on it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "composer/composer.h"
#include "composer/composer_checks.h"
#include "geometry/split_mix64.h"
#include "recipe/gift_code.h"

namespace {
const bool coarse = [] {
    setenv("POSELLA_DETAIL", "0.3", 0);
    return true;
}();
}  // namespace

namespace posella {
namespace {

TEST(ComposerQuality, ThreeHundredRandomRecipesKeepStemsAndBloomsClearOfTheVase) {
    ASSERT_TRUE(coarse);
    SplitMix64 draw(20261212);
    float worstScore = -1e9f;
    std::string worstLine;
    int failedRecipes = 0;
    for (int i = 0; i < 300 && failedRecipes < 6; ++i) {
        PosellaRecipe recipe;
        recipe.seed = uint32_t(draw.next() & 0x0FFFFFFF);
        recipe.styleID = int64_t(draw.bounded(5));
        recipe.flowerCount = 9 + int64_t(draw.bounded(18));
        recipe.vaseStyle = allVaseStyles[draw.bounded(4)];
        recipe.tint = allGlassTints[draw.bounded(8)];
        recipe.occasion = allOccasions[draw.bounded(12)];
        const PosellaContents contents = PosellaComposer::build(recipe, false, true);
        const PosellaAudit& audit = contents.audit;
        const std::string code = encodeGiftCode(recipe);
        int below = 0;
        for (float drop : audit.headDrops)
            if (drop < -0.0002f) ++below;
        // Every foot stands on the inner floor: on it, within a millimetre, in glass (where the
        // water shows it), sunk a little into it in an opaque vase, and inside its radius.
        int feetOff = 0;
        for (const glm::vec3& foot : contents.stemFeet) {
            const bool height =
                contents.waterline
                    ? foot.y >= contents.vaseFloorY && foot.y <= contents.vaseFloorY + 0.001f
                    : foot.y <= contents.vaseFloorY && foot.y >= 0.0f;
            const bool inside = std::hypot(foot.x, foot.z) <= contents.vaseColumnRadius;
            if (!height || !inside) ++feetOff;
        }
        const bool good = audit.stemsThroughWall == 0 && audit.bloomWallBite <= 0.0f &&
                          below == 0 && feetOff == 0;
        EXPECT_TRUE(good) << code << " " << audit.line() << " feet off the floor " << feetOff;
        if (!good) ++failedRecipes;
        const float score = std::max(audit.stemWallBite, audit.bloomWallBite);
        if (score > worstScore) {
            worstScore = score;
            worstLine = code + " " + audit.line();
        }
    }
    std::printf("worst recipe: %s\n", worstLine.c_str());
}

}  // namespace
}  // namespace posella
