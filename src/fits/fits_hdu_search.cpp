/*
 * Decides which header-and-data unit supplies the image. The primary header is parsed first and
 * wins if it describes data of its own; otherwise the extensions are walked in file order, each
 * header giving the data size needed to reach the next. An IMAGE extension comes back merged with
 * primary cards, a compressed one with translated cards plus its original table cards. When the
 * walk ends without a match the primary is returned, and check_image_spec reports what is wrong
 * with it.
 */
#include "fits/fits_hdu_search.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/result.hpp"
#include "fits/compressed_header.hpp"
#include "fits/fits_header_reader.hpp"

namespace vantu::fits {

namespace {

bool all_non_zero(const std::vector<std::uint64_t>& axes) {
    return std::ranges::none_of(axes, [](std::uint64_t length) { return length == 0; });
}

// Bytes of an HDU's data unit rounded up to whole blocks; none when it cannot be known.
std::optional<std::uint64_t> padded_data_size(std::span<const FitsCard> cards) {
    const auto axes = header_axes(cards);
    if (!axes) return std::nullopt;
    // No axes means no data unit, so the next header follows directly; the empty product below
    // would otherwise count as one sample.
    if (axes->empty()) return 0;
    const auto bitpix = header_integer(cards, "BITPIX");
    const std::int64_t pcount = header_integer(cards, "PCOUNT").value_or(0);
    const std::int64_t gcount = header_integer(cards, "GCOUNT").value_or(1);
    if (!bitpix || pcount < 0 || gcount < 0) return std::nullopt;
    // Random groups mark themselves with NAXIS1 = 0. That axis is left out of the product, which
    // would otherwise be zero and make the walk land inside the data.
    const bool groups = header_is_true(cards, "GROUPS") && (*axes)[0] == 0;
    std::uint64_t product = 1;
    for (std::size_t i = groups ? 1 : 0; i < axes->size(); ++i)
        if (__builtin_mul_overflow(product, (*axes)[i], &product)) return std::nullopt;
    std::uint64_t size;
    const auto sample_bytes = static_cast<std::uint64_t>(std::abs(*bitpix / 8));
    // The size is (product + PCOUNT) × GCOUNT × bytes per sample, rounded up. For 100 × 100
    // samples at BITPIX 16 that is 20000 bytes; adding 2879 and dividing by 2880 gives 7 blocks,
    // or 20160. The lengths come from the file, so each step is checked for overflow: a wrapped
    // size would send the walk to a wrong offset.
    if (__builtin_add_overflow(product, static_cast<std::uint64_t>(pcount), &size) ||
        __builtin_mul_overflow(size, static_cast<std::uint64_t>(gcount), &size) ||
        __builtin_mul_overflow(size, sample_bytes, &size) ||
        __builtin_add_overflow(size, kBlockBytes - 1, &size))
        return std::nullopt;
    return size / kBlockBytes * kBlockBytes;
}

bool is_image_extension(std::span<const FitsCard> cards) {
    const std::string* kind = header_string(cards, "XTENSION");
    if (kind == nullptr || *kind != "IMAGE") return false;
    const auto axes = header_axes(cards);
    return axes && axes->size() >= 2 && all_non_zero(*axes);
}

// The image is stored as a table, so the table's own axes say nothing about its shape; the axes
// tested are those of the compressed image.
bool is_compressed_image(std::span<const FitsCard> cards) {
    const std::string* kind = header_string(cards, "XTENSION");
    if (kind == nullptr || *kind != "BINTABLE" || !header_is_true(cards, "ZIMAGE")) return false;
    const auto axes = header_compressed_axes(cards);
    return axes && axes->size() >= 2 && all_non_zero(*axes);
}

// These keywords describe the primary's own array. Copied into an extension that lacks them, a
// BZERO or BLANK would change its sample values. The NAXIS prefix also covers NAXIS1, NAXIS2 and
// so on.
bool is_never_inherited(std::string_view keyword) {
    static constexpr std::string_view kStructural[] = {"BZERO",  "BLANK",  "SIMPLE", "EXTEND",
                                                       "BITPIX", "PCOUNT", "GCOUNT", "GROUPS",
                                                       "BSCALE", "DATASUM", "CHECKSUM"};
    return keyword.starts_with("NAXIS") || std::ranges::find(kStructural, keyword) != std::end(kStructural);
}

}  // namespace

FitsHeader merge_inherited_cards(const FitsHeader& extension, const FitsHeader& primary) {
    FitsHeader merged;
    merged.history = extension.history;
    merged.comments = extension.comments;
    // Filled from all the extension's cards, including the three dropped from the result. Its
    // views point into `extension`, not into `merged`, whose vector may reallocate as it grows.
    std::unordered_set<std::string_view> own_keywords;
    for (const FitsCard& card : extension.cards) {
        own_keywords.insert(card.keyword);
        if (card.keyword != "XTENSION" && card.keyword != "PCOUNT" && card.keyword != "GCOUNT")
            merged.cards.push_back(card);
    }
    const FitsCard* inherit = find_card(extension.cards, "INHERIT");
    const bool* inherit_flag = inherit ? inherit->value.as_logical() : nullptr;
    // Only a logical false stops inheritance; a missing INHERIT or one of another type lets the
    // primary's cards through.
    if (inherit_flag != nullptr && !*inherit_flag) return merged;
    for (const FitsCard& card : primary.cards)
        if (!own_keywords.contains(card.keyword) && !is_never_inherited(card.keyword)) merged.cards.push_back(card);
    return merged;
}

std::expected<ChosenHdu, FitsError> find_image_hdu(const platform::ReadableFile& file) {
    const std::vector<std::byte> primary_bytes = VANTU_TRY(read_primary_header(file));
    ParsedHeader primary = VANTU_TRY(parse_header_cards(primary_bytes));
    // Moves the primary header out, so it may run only as the function returns.
    const auto choose_primary = [&] {
        return ChosenHdu{std::move(primary.header), std::nullopt, 0, primary.length_bytes};
    };

    const std::span<const FitsCard> primary_cards = primary.header.cards;
    // Must precede the axis test, which would take the zero NAXIS1 for a primary without an image
    // and go on to the extensions.
    if (header_integer(primary_cards, "NAXIS1") == 0 && header_is_true(primary_cards, "GROUPS"))
        return choose_primary();
    const auto axes = header_axes(primary_cards);
    // One non-zero axis is enough to stop here, though an extension needs two; check_image_spec
    // then refuses the primary for its NAXIS.
    if (!axes || (!axes->empty() && all_non_zero(*axes))) return choose_primary();

    const std::uint64_t file_size = VANTU_TRY(io_result(file.size()));
    std::uint64_t offset = primary.length_bytes;
    while (offset < file_size) {
        const HeaderBlocks blocks = VANTU_TRY(read_header_blocks(file, offset, "XTENSION"));
        // Trailing bytes that are no extension, or a header cut off by the end of the file, end
        // the walk quietly and leave the primary as the answer.
        if (blocks.status != HeaderBlocks::Status::Complete) break;
        auto extension = parse_header_cards(blocks.bytes);
        if (!extension) break;
        const std::uint64_t data_offset = offset + extension->length_bytes;
        FitsHeader& found = extension->header;
        if (is_image_extension(found.cards))
            return ChosenHdu{merge_inherited_cards(found, primary.header), std::nullopt, offset, data_offset};
        if (is_compressed_image(found.cards)) {
            // The translation has to read the table's cards before the next statement moves them
            // into the result. Primary cards are not merged in here.
            FitsHeader image{translate_compressed_header(found.cards), std::move(found.history), std::move(found.comments)};
            return ChosenHdu{std::move(image), std::move(found.cards), offset, data_offset};
        }
        const auto data_size = padded_data_size(found.cards);
        if (!data_size || __builtin_add_overflow(data_offset, *data_size, &offset)) break;
    }
    return choose_primary();
}

}  // namespace vantu::fits
