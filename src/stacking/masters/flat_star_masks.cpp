/*
 * Finds the parts of a flat that must not be integrated and overwrites them with NaN.
 * collect_saturated_regions reads the raw samples against a ceiling, usually the one from
 * find_saturation_ceiling, and splits what it finds into discs and small leftovers. Both go to
 * build_flat_star_mask, which adds a disc for each detected star, paints the discs into a byte
 * mask and blanks the calibrated image through it. Pixel indices and disc coordinates pass between
 * the two steps unchanged, so the raw and calibrated images must have the same width and height. A
 * stop request ends either step with StackError::cancelled().
 */
#include "stacking/masters/flat_star_masks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/path_display.hpp"
#include "core/detect/detect.hpp"
#include "imgproc/connected_components.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/frames/header_lookup.hpp"

namespace vantu::stacking {
namespace {

// Pixel loops ask the poll once per 65536 pixels, which keeps its cost out of the inner work.
constexpr std::size_t kPixelsPerPoll = 65536;
// Held as a double so that header values are compared before they are narrowed; casting a double
// beyond the float range is undefined.
constexpr double kLargestFloat = std::numeric_limits<float>::max();

bool stop_requested(base::CancelPoll* cancel) { return cancel != nullptr && cancel->should_stop(); }

std::optional<double> card_number(std::span<const fits::FitsCard> cards, std::string_view keyword) {
    const fits::FitsCard* card = find_alias_card(cards, {keyword});
    if (card == nullptr) return std::nullopt;
    return fits::fits_value_as_f64(card->value);
}

// SATURATE or SATLEVEL decides when positive and finite; above the float range it decides
// that there is no ceiling.
struct DeclaredCeiling {
    // Kept apart from `ceiling` because "decided, but no ceiling" must end the search, while "not
    // decided" lets the next keyword be tried.
    bool decides = false;
    std::optional<float> ceiling;
};

DeclaredCeiling declared_ceiling(std::span<const fits::FitsCard> cards, std::string_view keyword) {
    const std::optional<double> value = card_number(cards, keyword);
    // Written as !(value > 0) so that NaN is turned away together with zero and negatives.
    if (!value || !(*value > 0) || !std::isfinite(*value)) return {};
    if (*value > kLargestFloat) return {true, std::nullopt};
    return {true, static_cast<float>(*value)};
}

// The largest physical value that the integer sample format can hold. With BITPIX 16, BSCALE 1 and
// BZERO 32768 it is 32768 + 1 * 32767 = 65535. Other BITPIX values, such as the negative ones of
// floating-point data, have no such limit and give no ceiling.
std::optional<float> bitpix_ceiling(std::span<const fits::FitsCard> cards) {
    const std::optional<double> bitpix = card_number(cards, "BITPIX");
    if (!bitpix) return std::nullopt;
    double lowest, highest;
    if (*bitpix == 8) {
        lowest = 0, highest = 255;
    } else if (*bitpix == 16) {
        lowest = -32768, highest = 32767;
    } else if (*bitpix == 32) {
        lowest = -2147483648.0, highest = 2147483647.0;
    } else {
        return std::nullopt;
    }
    const double scale = card_number(cards, "BSCALE").value_or(1.0);
    const double zero = card_number(cards, "BZERO").value_or(0.0);
    if (scale == 0 || !std::isfinite(scale)) return std::nullopt;
    // A negative scale turns the range round, so the lowest stored number then gives the highest
    // physical one. A NaN from BZERO reaches the next test and fails it.
    const double ceiling = zero + scale * (scale > 0 ? highest : lowest);
    if (!(ceiling > 0) || !std::isfinite(ceiling) || ceiling > kLargestFloat) return std::nullopt;
    return static_cast<float>(ceiling);
}

struct BinnedPlane {
    std::size_t width, height;
    std::vector<float> values;
};

// Averages all channels of each 2x2 block into one value. Odd sizes round up: a width of 5 gives 3
// bins, the last covering column 4 alone, and the mean divides by the samples really added. One
// NaN sample makes its whole bin NaN.
std::expected<BinnedPlane, StackError> binned_luminance(const StackImage& image, base::CancelPoll* cancel) {
    const std::size_t width = image.width(), height = image.height(), channels = image.channels();
    BinnedPlane plane{(width + 1) / 2, (height + 1) / 2, {}};
    plane.values.resize(plane.width * plane.height);
    const auto samples = image.samples();
    for (std::size_t by = 0; by < plane.height; ++by) {
        if (stop_requested(cancel)) return std::unexpected(StackError::cancelled());
        for (std::size_t bx = 0; bx < plane.width; ++bx) {
            double sum = 0;
            std::size_t count = 0;
            for (std::size_t y = 2 * by; y < std::min(2 * by + 2, height); ++y)
                for (std::size_t x = 2 * bx; x < std::min(2 * bx + 2, width); ++x)
                    for (std::size_t c = 0; c < channels; ++c, ++count) sum += samples[(y * width + x) * channels + c];
            plane.values[by * plane.width + bx] = static_cast<float>(sum / static_cast<double>(count));
        }
    }
    return plane;
}

// Stretches the plane to 0..1; false when it has no spread.
bool normalize_plane(std::vector<float>& values) {
    // Starting from crossed infinities means that a plane that is empty or all NaN still has
    // lowest above highest, and so fails the spread test below just as a constant plane does.
    float lowest = std::numeric_limits<float>::infinity(), highest = -lowest;
    for (float value : values) {
        if (std::isnan(value)) continue;
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
    }
    if (!(lowest < highest)) return false;
    // Taken in double, since the difference of two large floats of opposite sign can exceed the
    // float range. For a plane from 100 to 300, the value 150 becomes 50 / 200 = 0.25.
    const double spread = static_cast<double>(highest) - lowest;
    for (float& value : values) value = static_cast<float>((static_cast<double>(value) - lowest) / spread);
    return true;
}

// Detects on the half-resolution plane and converts positions and sizes back to full-resolution
// pixels. A plane without spread has no stars to find and gives an empty list, not an error.
std::expected<std::vector<MaskDisc>, StackError> star_discs(const StackImage& image, const FlatStarMaskOptions& options,
                                                            base::CancelPoll* cancel) {
    BinnedPlane plane = VANTU_TRY(binned_luminance(image, cancel));
    if (!normalize_plane(plane.values)) return std::vector<MaskDisc>();
    if (stop_requested(cancel)) return std::unexpected(StackError::cancelled());
    core::DetectOptions detect;
    // The count and area caps are opened to their types' limits so that neither many stars nor
    // very large ones escape the mask. Areas are in binned pixels, each covering up to four image
    // pixels.
    detect.max_stars = std::numeric_limits<std::uint64_t>::max();
    detect.tile_size = 64;
    detect.sigma = options.detection_sigma;
    detect.min_area = 3;
    detect.max_area = std::numeric_limits<std::uint32_t>::max();
    detect.max_elongation = 2.5f;
    detect.ignore_border = 0;
    const core::StarList stars = core::detect_stars_checked(plane.values, plane.width, plane.height, detect);
    if (stop_requested(cancel)) return std::unexpected(StackError::cancelled());
    const double last_column = static_cast<double>(image.width() - 1), last_row = static_cast<double>(image.height() - 1);
    std::vector<MaskDisc> discs;
    discs.reserve(stars.size());
    for (const core::Star& star : stars) {
        // The radius of a circle with the star's area, doubled to undo the binning and then
        // widened. An area of 28 gives sqrt(28 / pi) = 2.99, or 5.97 at full resolution; a
        // multiplier of 1.5 makes it 8.96, unless the minimum radius is larger.
        const double radius = std::max(static_cast<double>(options.halo_radius_multiplier) * 2.0 *
                                           std::sqrt(static_cast<double>(star.area) / std::numbers::pi),
                                       static_cast<double>(options.minimum_radius));
        // Bin k covers columns 2k and 2k + 1, whose middle is 2k + 0.5, so x = 3 maps to 6.5. In
        // an image 5 wide, bin 2 would land on 4.5, outside the last column, and is held at 4.
        discs.push_back({std::min(2.0 * star.x + 0.5, last_column), std::min(2.0 * star.y + 0.5, last_row), radius});
    }
    return discs;
}

// The range is tested before the cast, because converting a negative or too large double to an
// unsigned integer is undefined. NaN fails the first test and gives 0.
std::size_t clamped_index(double value, std::size_t last) {
    if (!(value > 0)) return 0;
    return value >= static_cast<double>(last) ? last : static_cast<std::size_t>(value);
}

// Returns one byte per pixel, 1 inside at least one disc; overlapping discs simply set the same
// byte again. With discs to paint, width and height must be at least 1, as the last index is taken
// by subtracting 1.
std::expected<std::vector<std::uint8_t>, StackError> paint_discs(std::span<const MaskDisc> discs, std::size_t width,
                                                                 std::size_t height, base::CancelPoll* cancel) {
    std::vector<std::uint8_t> marked(width * height, 0);
    for (const MaskDisc& disc : discs) {
        if (stop_requested(cancel)) return std::unexpected(StackError::cancelled());
        // Floor and ceil widen the box outwards, so no covered pixel is missed; the distance test
        // then drops the surplus.
        const std::size_t first_row = clamped_index(std::floor(disc.y - disc.radius), height - 1);
        const std::size_t last_row = clamped_index(std::ceil(disc.y + disc.radius), height - 1);
        const std::size_t first_column = clamped_index(std::floor(disc.x - disc.radius), width - 1);
        const std::size_t last_column = clamped_index(std::ceil(disc.x + disc.radius), width - 1);
        const double radius_squared = disc.radius * disc.radius;
        for (std::size_t row = first_row; row <= last_row; ++row) {
            if (stop_requested(cancel)) return std::unexpected(StackError::cancelled());
            const double dy = static_cast<double>(row) - disc.y;
            for (std::size_t column = first_column; column <= last_column; ++column) {
                const double dx = static_cast<double>(column) - disc.x;
                // Pixels exactly on the rim count as inside: a centre at 6.5 with radius 2.5 marks
                // columns 4 to 9 of a row through the centre.
                if (radius_squared >= dx * dx + dy * dy) marked[row * width + column] = 1;
            }
        }
    }
    return marked;
}

}  // namespace

std::optional<float> find_saturation_ceiling(std::span<const fits::FitsCard> cards, const FlatStarMaskOptions& options) {
    // An explicit ceiling is returned as given, without the checks that header values go through.
    if (options.saturation_ceiling) return options.saturation_ceiling;
    // A deciding keyword ends the search even when it yields no ceiling: SATURATE = 1e39 returns
    // nothing, and neither SATLEVEL nor BITPIX is consulted.
    for (std::string_view keyword : {"SATURATE", "SATLEVEL"})
        if (const DeclaredCeiling declared = declared_ceiling(cards, keyword); declared.decides) return declared.ceiling;
    return bitpix_ceiling(cards);
}

std::expected<SaturatedRegions, StackError> collect_saturated_regions(const StackImage& raw, float ceiling,
                                                                      const FlatStarMaskOptions& options,
                                                                      base::CancelPoll* cancel) {
    const std::size_t width = raw.width(), pixels = raw.width() * raw.height(), channels = raw.channels();
    const auto samples = raw.samples();
    // NaN compares false against the ceiling, so a missing sample is never counted as saturated.
    const auto saturated_channels = [&](std::size_t pixel) {
        std::uint64_t count = 0;
        for (std::size_t c = 0; c < channels; ++c) count += samples[pixel * channels + c] >= ceiling;
        return count;
    };
    std::vector<std::uint8_t> mask(pixels, 0);
    for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
        if (pixel % kPixelsPerPoll == 0 && pixel > 0 && stop_requested(cancel))
            return std::unexpected(StackError::cancelled());
        mask[pixel] = saturated_channels(pixel) > 0;
    }
    // Labelling the components below has no poll of its own, so a stop is checked once more before
    // it starts.
    if (stop_requested(cancel)) return std::unexpected(StackError::cancelled());

    SaturatedRegions regions;
    for (const imgproc::ConnectedComponent& component : imgproc::connected_components_8(mask, width, raw.height())) {
        if (stop_requested(cancel)) return std::unexpected(StackError::cancelled());
        if (component.pixels.size() >= 3) {
            // The limits are inclusive, hence the + 1. A box 3 wide and 4 high has a diagonal of 5
            // and a base radius of 2.5, which reaches past its corner pixels, so any multiplier of
            // at least 1 covers the whole region.
            const double span_x = static_cast<double>(component.max_x - component.min_x + 1);
            const double span_y = static_cast<double>(component.max_y - component.min_y + 1);
            const double radius = std::max(static_cast<double>(options.halo_radius_multiplier) *
                                               (std::hypot(span_x, span_y) * 0.5),
                                           static_cast<double>(options.minimum_radius));
            regions.discs.push_back({static_cast<double>(component.min_x + component.max_x) * 0.5,
                                     static_cast<double>(component.min_y + component.max_y) * 0.5, radius});
        } else {
            // The mask only says that some channel was saturated, so the channels are counted
            // again for the total that build_flat_star_mask reports.
            for (std::uint64_t pixel : component.pixels) regions.isolated.push_back({pixel, saturated_channels(pixel)});
        }
    }
    return regions;
}

// Stars are detected before any NaN is written, as blanked pixels would spoil the binned plane.
// `discs` is taken by value so that the stars can be appended to it. A stop during the last loop
// leaves the image partly masked, so it must not be used after an error.
std::expected<std::uint64_t, StackError> build_flat_star_mask(StackImage& image, const FlatStarMaskOptions& options,
                                                              std::vector<MaskDisc> discs,
                                                              std::span<const IsolatedSaturation> isolated,
                                                              base::CancelPoll* cancel) {
    std::vector<MaskDisc> stars = VANTU_TRY(star_discs(image, options, cancel));
    discs.insert(discs.end(), stars.begin(), stars.end());
    const std::vector<std::uint8_t> marked = VANTU_TRY(paint_discs(discs, image.width(), image.height(), cancel));

    std::uint64_t unmasked = 0;
    // Isolated pixels that happen to lie under a disc are masked anyway and drop out of the total.
    // If two entries have 3 and 1 samples and a disc covers the first, 1 is returned.
    for (const IsolatedSaturation& entry : isolated)
        if (!marked[entry.pixel]) unmasked += entry.samples;

    const std::size_t channels = image.channels();
    const auto samples = image.samples();
    for (std::size_t pixel = 0; pixel < marked.size(); ++pixel) {
        if (pixel % kPixelsPerPoll == 0 && pixel > 0 && stop_requested(cancel))
            return std::unexpected(StackError::cancelled());
        if (!marked[pixel]) continue;
        for (std::size_t c = 0; c < channels; ++c) samples[pixel * channels + c] = std::numeric_limits<float>::quiet_NaN();
    }
    return unmasked;
}

StackError wrap_masked_normalization_error(const std::optional<FlatStarMaskOptions>& options,
                                           const std::filesystem::path& path, StackError error) {
    // Without masking options the failure has nothing to do with masks and passes through
    // unchanged.
    if (!options) return error;
    return StackError::flat_star_masking(base::display_path(path) +
                                         " has no usable normalization after masking: " + error.display());
}

bool contains_non_finite_samples(std::span<const float> samples) {
    constexpr std::size_t chunk = 16384;
    // The division rounds up and the last piece is cut short: 20000 samples make two pieces, of
    // 16384 and 3616. An empty span makes none.
    return platform::parallel_search((samples.size() + chunk - 1) / chunk, [&](std::size_t index) {
        const auto piece = samples.subspan(index * chunk, std::min(chunk, samples.size() - index * chunk));
        // An all-ones exponent plus one exponent unit carries into the sign bit; the loop has
        // no early exit and only integer AND, ADD and OR, so it vectorises.
        std::uint32_t carries = 0;
        // For infinity or NaN the masked bits are 0x7f800000, and the sum is 0x80000000. The
        // largest finite exponent gives 0x7f000000 + 0x00800000 = 0x7f800000, leaving the top bit
        // clear. The mask drops the sign first, so negative numbers do not trigger it.
        for (float value : piece) carries |= (std::bit_cast<std::uint32_t>(value) & 0x7f800000u) + 0x00800000u;
        return (carries & 0x80000000u) != 0;
    });
}

}  // namespace vantu::stacking
