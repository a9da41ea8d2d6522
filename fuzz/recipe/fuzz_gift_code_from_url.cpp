// Any URL text: parsing never crashes, and a code taken from a URL decodes, re-encodes and
// decodes again to the same recipe.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "recipe/gift_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto code = posella::giftCodeFromURL(text);
    if (!code) return 0;
    const auto recipe = posella::decodeGiftCode(*code);
    if (!recipe) {
        std::fprintf(stderr, "URL yielded a code that does not decode\n");
        std::abort();
    }
    const auto again = posella::decodeGiftCode(posella::encodeGiftCode(*recipe));
    if (!again || !(*again == *recipe)) std::abort();
    return 0;
}
