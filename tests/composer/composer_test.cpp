#include <gtest/gtest.h>

#include "composer/composer.h"

namespace posella {
namespace {

TEST(Composer, AvoidCardsLeavesAngleWithZeroWidth) {
    EXPECT_EQ(avoidCards(0.7f, 0.0f), 0.7f);
}

}  // namespace
}  // namespace posella
