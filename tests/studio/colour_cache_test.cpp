// The caches keyed by colour let go of what no scene holds any more, so that building one
// arrangement after another does not keep every colour ever drawn; what comes back is the same.
#include <gtest/gtest.h>

#include <memory>

#include "studio/flower_materials.h"
#include "studio/surface_textures.h"

namespace posella {
namespace {

TEST(ColourCaches, LetGoOfWhatNoSceneHolds) {
    const glm::vec3 kept{0.8f, 0.2f, 0.3f}, dropped{0.1f, 0.6f, 0.2f};
    const QImage held = petalTexture(kept);
    const std::shared_ptr<Material> heldMaterial = petalMaterial(kept);
    qint64 droppedKey = 0;
    QImage droppedPixels;
    std::weak_ptr<Material> droppedMaterial;
    {
        const QImage image = petalTexture(dropped);
        droppedKey = image.cacheKey();
        droppedPixels = image.copy();
        droppedMaterial = petalMaterial(dropped);
    }
    // Other arrangements come and go.
    for (int i = 0; i < 80; ++i) {
        const glm::vec3 colour{float(i) / 80, 0.5f, 0.45f};
        petalTexture(colour);
        petalMaterial(colour);
    }
    EXPECT_EQ(petalTexture(kept).cacheKey(), held.cacheKey()) << "an image in use stays";
    EXPECT_EQ(petalMaterial(kept), heldMaterial) << "a material in use stays";
    EXPECT_TRUE(droppedMaterial.expired()) << "a material nobody holds is let go";
    const QImage again = petalTexture(dropped);
    EXPECT_NE(again.cacheKey(), droppedKey) << "an image nobody held was let go";
    EXPECT_EQ(again, droppedPixels) << "and is made again byte for byte";
}

}  // namespace
}  // namespace posella
