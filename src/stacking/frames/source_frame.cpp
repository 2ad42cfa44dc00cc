/*
 * Builds the float frame used for stacking from a decoded image, taking exposure and Bayer layout
 * from its cards. source_frame_from_image first refuses unsuitable plane counts, then reads the
 * header, converts the samples and finally interleaves three planes into pixels. All header
 * reading has to happen before the decoded image is cleared halfway through. unread_bayer_pattern
 * works on a finished frame and relies on the cards and the parsed layout kept in it.
 */
#include "stacking/frames/source_frame.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <variant>

#include "base/ascii_case.hpp"
#include "base/float_text.hpp"
#include "base/path_display.hpp"
#include "base/quoted_text.hpp"
#include "base/saturating_cast.hpp"
#include "fits/fits_sample_conversion.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

// The grain given to parallel_for, counted in pixels: 65536 pixels are 196608 output floats.
constexpr std::size_t kGrain = std::size_t{1} << 16;

// A card's number by the FITS number rule, when the first card with the keyword has one.
std::optional<double> first_card_number(std::span<const fits::FitsCard> cards, std::string_view keyword) {
    const fits::FitsCard* card = fits::find_card(cards, keyword);
    return card ? fits::fits_value_as_f64(card->value) : std::nullopt;
}

BayerLayout read_bayer_layout(std::span<const fits::FitsCard> cards, std::uint64_t height) {
    BayerLayout layout;
    if (const std::string* text = fits::header_string(cards, "BAYERPAT")) layout.pattern = fits::parse_bayer_pattern(*text);
    // Turning the rows over changes the pattern only when the height is even. With 4 rows, row 3
    // becomes row 0 and RGGB turns into GBRG; with 5 rows, row 4 becomes row 0, both even, and the
    // pattern stands.
    if (layout.pattern && height > 0 && height % 2 == 0) {
        const std::string* order = fits::header_string(cards, "ROWORDER");
        if (order && fits::parse_row_order(*order) == fits::RowOrder::BottomUp)
            layout.pattern = pattern_with_rows_flipped(*layout.pattern);
    }
    const auto offset = [&](std::string_view keyword) {
        // A missing or non-numeric offset counts as 0. The saturating cast is needed because a
        // plain cast of -1.0 or 1e30 to an unsigned integer is undefined.
        return base::saturating_cast<std::uint64_t>(first_card_number(cards, keyword).value_or(0.0));
    };
    layout.x_offset = offset("XBAYROFF");
    layout.y_offset = offset("YBAYROFF");
    return layout;
}

// The first of the keywords that holds a number decides; kept only when finite and positive.
std::optional<double> read_exposure(std::span<const fits::FitsCard> cards) {
    for (std::string_view keyword : {"XPOSURE", "EXPTIME", "EXPOSURE"}) {
        const std::optional<double> seconds = first_card_number(cards, keyword);
        // Only a keyword without a number passes the turn on. XPOSURE = 0 with EXPTIME = 300 gives
        // none, not 300.
        if (!seconds) continue;
        if (std::isfinite(*seconds) && *seconds > 0) return seconds;
        return std::nullopt;
    }
    return std::nullopt;
}

// Planes one after another into pixels with their channels adjacent.
base::Buffer<float> interleaved_planes(std::span<const float> planes, std::size_t pixels) {
    // Needs a second buffer, since writing in place would overwrite samples not yet read. For two
    // pixels, R0 R1 G0 G1 B0 B1 becomes R0 G0 B0 R1 G1 B1: k = 1, c = 0 copies planes[1] to
    // out[3]. Each range of k writes its own part of the output, so the workers need no lock.
    base::Buffer<float> out = base::allocated_buffer<float>(3 * pixels);
    platform::parallel_for(pixels, kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k)
            for (std::size_t c = 0; c < 3; ++c) out[3 * k + c] = planes[c * pixels + k];
    });
    return out;
}

}  // namespace

std::optional<std::string> unread_bayer_pattern(const SourceFrame& frame) {
    if (frame.bayer.pattern || frame.image.channels() != 1) return std::nullopt;
    const fits::FitsCard* card = fits::find_card(frame.header_cards, "BAYERPAT");
    if (card == nullptr) return std::nullopt;
    const fits::FitsValue& value = card->value;
    // Blank text counts as no value at all; other text is returned in its debug form, unlike a raw
    // value, which is returned unchanged.
    if (const std::string* text = value.as_string())
        return base::trimmed_ascii_upper(*text).empty() ? std::nullopt : std::optional(base::debug_text(*text));
    if (const std::string* text = value.as_raw()) return *text;
    if (const std::int64_t* number = value.as_integer()) return std::to_string(*number);
    if (const double* number = value.as_float()) return base::format_shortest(*number);
    // The four other value kinds have returned above, so the value is taken to be a logical here.
    return *value.as_logical() ? "T" : "F";
}

std::expected<SourceFrame, StackError> source_frame_from_image(fits::FitsImage decoded, std::filesystem::path path,
                                                               base::Buffer<float> reused_samples) {
    // Two planes (or a count the reader did not clamp) fit neither a mono nor a colour frame.
    if (decoded.planes != 1 && decoded.planes != 3)
        return std::unexpected(StackError::invalid_image(base::display_path(path) + " has " +
                                                         std::to_string(decoded.planes) +
                                                         " image planes; frames of 1 or 3 planes are stacked"));
    const auto width = static_cast<std::size_t>(decoded.width);
    const auto height = static_cast<std::size_t>(decoded.height);
    BayerLayout bayer = read_bayer_layout(decoded.cards, decoded.height);
    const std::optional<double> exposure = read_exposure(decoded.cards);
    // Copied rather than moved, because the conversion below still receives the whole decoded
    // image.
    std::vector<fits::FitsCard> cards = decoded.cards;

    const bool three_planes = decoded.planes == 3;
    const std::size_t count = std::visit([](const auto& stored) { return stored.size(); }, decoded.samples);
    // The count comes from the stored samples, not from width times height, so the buffer fits
    // what the conversion writes.
    base::Buffer<float> samples = base::buffer_of_size(std::move(reused_samples), count);
    fits::fits_samples_to_f32_into(decoded, samples);
    // Releases the stored samples before interleaving allocates another full-size float buffer,
    // which keeps peak memory down.
    decoded = {};
    if (three_planes && samples.size() % 3 == 0) {
        samples = interleaved_planes(samples, samples.size() / 3);
        // Three channels hold full colour at each pixel, so a BAYERPAT card left in the header
        // must not have the frame treated as a mosaic.
        bayer.pattern.reset();
    }
    auto image = new_stack_image(width, height, three_planes ? 3 : 1, std::move(samples));
    if (!image) return std::unexpected(std::move(image).error());
    return SourceFrame{std::move(*image), std::move(cards), exposure, std::nullopt, bayer, std::move(path)};
}

}  // namespace vantu::stacking
