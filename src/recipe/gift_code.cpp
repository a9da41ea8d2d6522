/*
 * Packs a recipe's seed, style, flower count, vase, tint and occasion into a 45-bit payload, adds
 * a five-bit check, and spells the 50 bits as ten symbols of giftCodeAlphabet, lowest bits first.
 * Decoding reverses this and rejects text whose check or field ranges fail. Random recipes draw
 * each field through uniformBelow or uniformBelow32, fed by getrandom words or by a caller's
 * source. giftCodeFromURL collects candidate strings from a posella URL's query, path and host and
 * returns the first one that decodes.
 */
#include "recipe/gift_code.h"
#include "platform/check.h"

#include <sys/random.h>

#include <QUrl>
#include <QUrlQuery>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace posella {
namespace {

// Holds the full product in uniformBelow; its high half is the draw and its low half decides
// rejection.
__extension__ typedef unsigned __int128 Uint128;

// Bits 0–44: every field except the check, which occupies bits 45–49.
constexpr uint64_t payloadMask = (uint64_t{1} << 45) - 1;

int symbolValue(char c) {
    auto pos = giftCodeAlphabet.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// Loops because getrandom may return fewer bytes than asked for, or fail with EINTR when a signal
// arrives; any other error goes to programmingError.
uint64_t osRandomWord() {
    uint64_t word = 0;
    size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&word);
    while (got < sizeof word) {
        ssize_t n = getrandom(bytes + got, sizeof word - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            programmingError("randomRecipe: the system random source failed (errno %d)", errno);
        }
        got += static_cast<size_t>(n);
    }
    return word;
}

// The host exactly as written in the URL text (QUrl lower-cases it), or absent.
std::optional<std::string> hostAsWritten(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(scheme + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    if (!authority.starts_with('[')) authority = authority.substr(0, authority.find(':'));
    return QUrl::fromPercentEncoding(QByteArray(authority.data(), qsizetype(authority.size())))
        .toStdString();
}

}  // namespace

// Mixes the low six payload bytes by xor-then-multiply and folds the 64-bit state down to five
// bits; six bytes cover all 45 payload bits.
uint32_t giftCodeCheck(uint64_t payload) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int k = 0; k < 6; ++k) {
        h ^= (payload >> (8 * k)) & 255;
        h *= 0x1000000001b3ull;
    }
    return static_cast<uint32_t>(((h >> 34) ^ ((h & 0xFFFFFFFFull) >> 17) ^ h) & 31);
}

std::string encodeGiftCode(const PosellaRecipe& r) {
    // Layout: seed in bits 0–27, style 28–30, flowerCount − 9 in 31–35, vase 36–37, tint 38–40,
    // occasion 41–44, check 45–49; for example, 18 flowers store 9.
    uint64_t p = uint64_t(r.seed & 0x0FFFFFFF);
    p |= (uint64_t(r.styleID) & 7) << 28;
    p |= (uint64_t(r.flowerCount - 9) & 31) << 31;
    p |= (uint64_t(rawValue(r.vaseStyle)) & 3) << 36;
    p |= (uint64_t(rawValue(r.tint)) & 7) << 38;
    p |= (uint64_t(rawValue(r.occasion)) & 15) << 41;
    const uint64_t v = p | (uint64_t(giftCodeCheck(p)) << 45);
    std::string code;
    // Symbol i carries bits 5i…5i+4, so the first character holds the lowest seed bits, and the
    // dash goes before the sixth symbol.
    for (int i = 0; i < 10; ++i) {
        if (i == 5) code.push_back('-');
        code.push_back(giftCodeAlphabet[(v >> (5 * i)) & 31]);
    }
    return code;
}

std::optional<PosellaRecipe> decodeGiftCode(std::string_view text) {
    std::array<int, 10> values{};
    size_t count = 0;
    for (char raw : text) {
        char c = raw;
        // Upper-casing first lets both cases reach the alphabet; O, I, L and U are not in it and
        // are read as 0, 1, 1 and V.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        switch (c) {
            case 'O':
                c = '0';
                break;
            case 'I':
            case 'L':
                c = '1';
                break;
            case 'U':
                c = 'V';
                break;
            default:
                break;
        }
        int value = symbolValue(c);
        if (value < 0) continue;  // separators and anything else are dropped without complaint
        // An eleventh symbol makes the whole text invalid rather than being ignored.
        if (count == values.size()) return std::nullopt;
        values[count++] = value;
    }
    if (count != values.size()) return std::nullopt;

    uint64_t v = 0;
    for (size_t i = 0; i < values.size(); ++i) v |= uint64_t(values[i]) << (5 * i);
    const uint64_t p = v & payloadMask;
    if (((v >> 45) & 31) != giftCodeCheck(p)) return std::nullopt;
    const uint64_t flowers = (v >> 31) & 31;
    // The five-bit field can hold 0…31, but only 0…17 are accepted, which gives flowerCount 9…26
    // to match minFlowerCount and maxFlowerCount.
    if (flowers > 17) return std::nullopt;
    const auto occasion = occasionFromRaw(int64_t((v >> 41) & 15));
    if (!occasion) return std::nullopt;
    const int64_t styleField = int64_t((v >> 28) & 7);
    // The three-bit field can name up to eight styles, but styleID must index styles().
    if (styleField >= static_cast<int64_t>(styles().size())) return std::nullopt;

    PosellaRecipe r;
    r.seed = static_cast<uint32_t>(v & 0x0FFFFFFF);
    r.styleID = styleField;
    r.flowerCount = int64_t(flowers) + 9;
    r.vaseStyle = *vaseStyleFromRaw(int64_t((v >> 36) & 3));
    r.tint = *glassTintFromRaw(int64_t((v >> 38) & 7));
    r.occasion = *occasion;
    r.cards = CardPair{};
    return r;
}

uint64_t uniformBelow(uint64_t n, const std::function<uint64_t()>& randomWord) {
    // A word is redrawn when the product's low half is below threshold, so every result below n
    // has equally many accepted words. Example: for n = 6, 2^64 mod 6 is 4, so low halves 0…3 are
    // redrawn.
    const uint64_t threshold = (0 - n) % n;  // (2^64 − n) mod n
    for (;;) {
        const Uint128 product = Uint128(randomWord()) * n;
        if (static_cast<uint64_t>(product) >= threshold)
            return static_cast<uint64_t>(product >> 64);
    }
}

uint32_t uniformBelow32(uint32_t n, const std::function<uint32_t()>& randomWord) {
    // For the seed, n = 2^28 makes the threshold 0, so no word is rejected and the result is the
    // word shifted right by 4.
    const uint32_t threshold = (0u - n) % n;  // (2^32 − n) mod n
    for (;;) {
        const uint64_t product = uint64_t(randomWord()) * n;
        if (static_cast<uint32_t>(product) >= threshold)
            return static_cast<uint32_t>(product >> 32);
    }
}

PosellaRecipe randomRecipe(const std::function<uint64_t()>& randomWord) {
    PosellaRecipe r;
    // The draws happen in a fixed order: seed, style, flowers, vase, tint. Fixed test sequences
    // depend on that order. The seed uses only the low 32 bits of its word.
    r.seed = uniformBelow32(maxSeed + 1u, [&] { return static_cast<uint32_t>(randomWord()); });
    r.styleID = static_cast<int64_t>(uniformBelow(styles().size(), randomWord));
    // Random recipes have 18…23 flowers, inside the 9…26 range a code can carry.
    r.flowerCount = 18 + static_cast<int64_t>(uniformBelow(6, randomWord));
    r.vaseStyle = allVaseStyles[uniformBelow(allVaseStyles.size(), randomWord)];
    r.tint = allGlassTints[uniformBelow(allGlassTints.size(), randomWord)];
    r.occasion = Occasion::none;
    r.cards = CardPair{};
    return r;
}

PosellaRecipe randomRecipe() {
    return randomRecipe(osRandomWord);
}

std::optional<std::string> giftCodeFromURL(std::string_view text) {
    const QString string = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const QUrl url(string, QUrl::TolerantMode);
    if (url.scheme().toLower() != QLatin1String("posella")) return std::nullopt;

    std::vector<std::string> candidates;
    const QUrlQuery query(url);
    // Only the first query item named code, in any case, is considered.
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first.toLower() == QLatin1String("code")) {
            // "?code" has no value and adds nothing; "?code=" is an empty value that won't decode.
            if (!item.second.isNull()) candidates.push_back(item.second.toStdString());
            break;
        }
    }
    QString trimmed = url.path();
    while (trimmed.startsWith('/')) trimmed.remove(0, 1);
    while (trimmed.endsWith('/')) trimmed.chop(1);
    if (!trimmed.isEmpty()) candidates.push_back(trimmed.toStdString());
    const bool hasHost = !url.host().isNull() && !url.host().isEmpty();
    if (hasHost) {
        auto host = hostAsWritten(text).value_or(url.host().toStdString());
        if (QString::fromStdString(host).toLower() != QLatin1String("gift"))
            candidates.push_back(host);
    } else if (!url.path().isEmpty()) {
        candidates.push_back(url.path().toStdString());
    }
    // The first candidate that decodes is returned as the user wrote it, not in its normalised
    // form.
    for (const auto& candidate : candidates)
        if (decodeGiftCode(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace posella
