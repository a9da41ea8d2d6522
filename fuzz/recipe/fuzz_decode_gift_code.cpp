// Any text: decoding never crashes, and an accepted text re-encodes to a code that decodes to
// the same recipe.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "recipe/gift_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto recipe = posella::decodeGiftCode(text);
    if (!recipe) return 0;
    const std::string code = posella::encodeGiftCode(*recipe);
    const auto again = posella::decodeGiftCode(code);
    if (!again || !(*again == *recipe) || code.size() != 11 || code[5] != '-') {
        std::fprintf(stderr, "round trip failed for %s\n", code.c_str());
        std::abort();
    }
    return 0;
}
