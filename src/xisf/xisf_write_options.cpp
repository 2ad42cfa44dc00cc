/*
 * Decides whether an image, its FITS cards and the write options are acceptable. Each validator
 * stops at the first failure and returns it as an error, and later tests lean on earlier ones, so
 * their order matters. The cards go through check_card one by one, sharing a set of the keywords
 * already met. The small name functions at the side give codecs and checksum algorithms their
 * text.
 */
#include "xisf/xisf_write_options.hpp"

#include <cmath>
#include <set>
#include <string>
#include <string_view>

#include "base/float_text.hpp"
#include "base/quoted_text.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"

namespace vantu::xisf {

namespace {

// Counts samples, not pixels, so an RGB image may have at most 666,666,666 pixels.
constexpr std::uint64_t kMaxSamples = 2'000'000'000;

// Lower case is refused rather than converted.
bool is_standard_keyword(std::string_view keyword) {
    if (keyword.empty() || keyword.size() > 8) return false;
    for (const char c : keyword)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
    return true;
}

bool is_managed_keyword(std::string_view keyword) {
    static constexpr std::string_view managed[] = {"SIMPLE", "BITPIX", "NAXIS",  "EXTEND", "BSCALE", "BZERO", "PCOUNT",
                                                   "GCOUNT", "GROUPS", "END",    "DATASUM", "CHECKSUM"};
    for (const std::string_view name : managed)
        if (keyword == name) return true;
    // Catches the numbered axis keywords: NAXIS1 and NAXIS12 are managed, while NAXISX is left to
    // the caller. The bare NAXIS has already matched in the list.
    if (!keyword.starts_with("NAXIS")) return false;
    for (const char c : keyword.substr(5))
        if (c < '0' || c > '9') return false;
    return true;
}

// Valid UTF-8 of the characters XML 1.0 allows: tab, line feed, carriage return and
// everything from U+0020 on but the surrogates (which valid UTF-8 excludes), U+FFFE and U+FFFF.
bool is_xml_text(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        // Steps one whole character at a time; the byte tests below rely on the step being valid,
        // so that the bytes they read belong to this character.
        const base::Utf8Step step = base::utf8_step(text, at);
        if (!step.valid) return false;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
        if (step.length == 1 && byte(0) < 0x20 && byte(0) != '\t' && byte(0) != '\n' && byte(0) != '\r') return false;
        // U+FFFE and U+FFFF are the bytes EF BF BE and EF BF BF. U+FFFD, which ends in BD, passes.
        if (step.length == 3 && byte(0) == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE) return false;
        at += step.length;
    }
    return true;
}

// The set holds views of the keywords, not copies, so the cards must stay in place for as long as
// it is used.
XisfResult<void> check_card(const fits::HeaderCard& card, std::set<std::string_view>& seen) {
    VANTU_RETURN_IF(!is_standard_keyword(card.keyword),
                    XisfError::malformed("invalid FITS keyword " + base::quoted_text(card.keyword)));
    VANTU_RETURN_IF(is_managed_keyword(card.keyword), XisfError::malformed(card.keyword + " is managed by the XISF writer"));
    const bool may_repeat = card.keyword == "COMMENT" || card.keyword == "HISTORY";
    // insert reports false in second when the keyword is already there. For COMMENT and HISTORY
    // the test stops before the insert, so they never enter the set.
    VANTU_RETURN_IF(!may_repeat && !seen.insert(card.keyword).second,
                    XisfError::malformed("duplicate FITS header " + card.keyword));
    const double* real = card.value.as_float();
    VANTU_RETURN_IF(real != nullptr && !std::isfinite(*real), XisfError::malformed("non-finite FITS header " + card.keyword));
    // A value that is neither string nor raw text leaves this null, and then only the comment is
    // checked as XML text.
    const std::string* text = card.value.as_string() != nullptr ? card.value.as_string() : card.value.as_raw();
    VANTU_RETURN_IF(!is_xml_text(card.comment) || (text != nullptr && !is_xml_text(*text)),
                    XisfError::malformed("FITS header " + card.keyword + " holds text that XML cannot carry"));
    return {};
}

const char* codec_display_name(CompressionCodec codec) {
    switch (codec) {
        case CompressionCodec::Zlib: return "Zlib";
        case CompressionCodec::Lz4: return "Lz4";
        case CompressionCodec::Lz4Hc: return "Lz4Hc";
        case CompressionCodec::Zstd: return "Zstd";
    }
    return "";
}

}  // namespace

const char* checksum_algorithm_name(ChecksumAlgorithm algorithm) {
    switch (algorithm) {
        case ChecksumAlgorithm::Sha1: return "sha-1";
        case ChecksumAlgorithm::Sha256: return "sha-256";
        case ChecksumAlgorithm::Sha512: return "sha-512";
        case ChecksumAlgorithm::Sha3_256: return "sha3-256";
        case ChecksumAlgorithm::Sha3_512: return "sha3-512";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

XisfResult<void> validate_xisf_write(std::uint64_t width, std::uint64_t height, bool channels_are_three,
                                     std::uint64_t sample_count, std::span<const fits::HeaderCard> cards) {
    std::uint64_t pixels = 0;
    std::uint64_t expected = 0;
    // Must come first, because the products are wrapped when they overflow: 2^33 by 2^31 would
    // come out as 0 pixels. Past this point expected is the true sample count.
    VANTU_RETURN_IF(__builtin_mul_overflow(width, height, &pixels) ||
                        __builtin_mul_overflow(pixels, channels_are_three ? 3 : 1, &expected),
                    XisfError::malformed("image dimensions overflow"));
    // Zero sizes are refused here, since an empty buffer would match an expected count of 0 in the
    // next test.
    VANTU_RETURN_IF(width == 0 || height == 0 || expected > kMaxSamples, XisfError::malformed("implausible image dimensions"));
    VANTU_RETURN_IF(sample_count != expected, XisfError::malformed("pixel buffer has " + std::to_string(sample_count) +
                                                                   " samples; expected " + std::to_string(expected)));
    // One set for the whole loop, so that a repeat is found however far apart the two cards are.
    std::set<std::string_view> seen;
    for (const fits::HeaderCard& card : cards) VANTU_TRY(check_card(card, seen));
    return {};
}

XisfResult<void> validate_xisf_options(const XisfWriteOptions& options) {
    if (options.bounds) {
        const auto [lo, hi] = *options.bounds;
        // The isfinite tests turn away NaN and infinities, and the strict comparison turns away
        // equal bounds, which span no range.
        VANTU_RETURN_IF(!(std::isfinite(lo) && std::isfinite(hi) && lo < hi),
                        XisfError::malformed("bounds " + base::format_shortest_plain(lo) + ":" +
                                             base::format_shortest_plain(hi) + " do not describe a range"));
    }
    if (!options.compression) return {};
    const WriteCompression& compression = *options.compression;
    VANTU_RETURN_IF(compression.codec == CompressionCodec::Lz4Hc,
                    XisfError::unsupported("LZ4HC compression is not available for writing"));
    if (!compression.level) return {};
    const std::int32_t level = *compression.level;
    // Only Zlib and Zstd have a range here, so Lz4 with an explicit level is refused whatever the
    // number; it must be requested without one.
    const bool in_range = (compression.codec == CompressionCodec::Zlib && level >= 0 && level <= 9) ||
                          (compression.codec == CompressionCodec::Zstd && level >= 1 && level <= 22);
    VANTU_RETURN_IF(!in_range, XisfError::malformed("compression level " + std::to_string(level) + " is outside the range of " +
                                                    codec_display_name(compression.codec)));
    return {};
}

}  // namespace vantu::xisf
