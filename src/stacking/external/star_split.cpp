/*
 * Separates an image into starless and stars by way of an external program.
 * split_stars_with_rc_astro reads the tool's schema, scales the samples into 0..1, writes them to
 * a scratch file, runs the tool and reads both results back through read_external_tool_output,
 * which undoes the scaling. The RangeNormalisation found before the run links the two directions,
 * so it must be kept until both outputs are read. The sample passes run in pieces on the thread
 * pool.
 */
#include "stacking/external/star_split.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "platform/files/scratch_directory.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/external/rc_astro_run.hpp"
#include "stacking/external/rc_astro_schema_request.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "stacking/output/stack_image_file.hpp"

namespace vantu::stacking {
namespace {

constexpr std::string_view star_tool = "sxt";

StackError split_error(std::string message) { return StackError::external_tool(std::string(star_tool), std::move(message)); }

// Going in, a sample becomes (v - offset) / scale; coming back, v * scale + offset. The scale is
// at least 1, so the division is always defined.
struct RangeNormalisation {
    float offset;
    float scale;

    bool is_identity() const { return offset == 0.0f && scale == 1.0f; }
};

// 2^20 = 1,048,576 samples.
constexpr std::size_t samples_per_piece = std::size_t{1} << 20;

// Maps every sample through `map` on the pool; each sample on its own, so the result does not
// depend on the split.
template <class Map>
void map_samples(std::span<float> samples, Map map) {
    platform::parallel_for(samples.size(), samples_per_piece, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) samples[i] = map(samples[i]);
    });
}

// From the finite samples' range: the offset lifts a negative minimum to 0, the scale brings
// a span above 1 down to 1. None when no sample is finite.
std::optional<RangeNormalisation> range_normalisation(std::span<const float> samples) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // Rounds up, so 1,048,577 samples make two pieces, the second holding one sample; an empty
    // image makes none.
    const std::size_t pieces = (samples.size() + samples_per_piece - 1) / samples_per_piece;
    const auto ranges = platform::parallel_map<std::pair<float, float>>(pieces, 1, [&](std::size_t piece) {
        float lo = infinity;
        float hi = -infinity;
        for (const float v : samples.subspan(piece * samples_per_piece,
                                             std::min(samples_per_piece, samples.size() - piece * samples_per_piece))) {
            // One infinity would make the scale or offset infinite and ruin every other sample, so
            // non-finite samples do not count towards the range.
            if (!std::isfinite(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // A piece without finite samples returns (+inf, -inf), which changes nothing when the
        // pieces are merged.
        return std::pair{lo, hi};
    });
    float lo = infinity;
    float hi = -infinity;
    for (const auto& [piece_lo, piece_hi] : ranges) {
        lo = std::min(lo, piece_lo);
        hi = std::max(hi, piece_hi);
    }
    // The bounds are still crossed only if no finite sample was met, in an empty image too.
    if (lo > hi) return std::nullopt;
    // A range of -0.5..2 gives offset -0.5 and scale 2.5, so -0.5 maps to 0 and 2 to 1. A range of
    // 0.25..0.75 gives offset 0 and scale 1, the identity: a narrow range is never stretched.
    const float offset = std::min(lo, 0.0f);
    return RangeNormalisation{offset, std::max(hi - offset, 1.0f)};
}

}  // namespace

std::expected<StackImage, StackError> read_external_tool_output(const StackImage& image, std::string_view tool,
                                                                float scale, const std::filesystem::path& path,
                                                                float offset) {
    SourceFrame frame = VANTU_TRY(open_stack_frame(path));
    StackImage& read = frame.image;
    // `image` serves only for this comparison; its samples are not read, so the caller may pass
    // the already normalised one.
    if (read.width() != image.width() || read.height() != image.height() || read.channels() != image.channels()) {
        const auto geometry = [](const StackImage& of) {
            return std::to_string(of.width()) + "x" + std::to_string(of.height()) + "x" + std::to_string(of.channels());
        };
        return std::unexpected(StackError::external_tool(
            std::string(tool), "output geometry " + geometry(read) + " does not match input " + geometry(image)));
    }
    if (offset != 0.0f || scale != 1.0f) map_samples(read.samples(), [=](float v) { return v * scale + offset; });
    return std::move(frame.image);
}

std::expected<StarSplit, StackError> split_stars_with_rc_astro(StackImage image, const RcAstroLocation& location,
                                                               base::CancelPoll& cancel,
                                                               base::FractionProgress& progress) {
    // Runs before the scratch directory is made and the samples are touched, so a program that
    // cannot answer ends the call early.
    const RcAstroSchema schema = VANTU_TRY(read_rc_astro_schema(location.executable, star_tool, cancel));
    const RcAstroRequest request{std::string(star_tool), {{"stars", true}, {"unscreen", true}}, std::nullopt};
    // This object must live until both outputs have been read below, since they lie in its
    // directory.
    auto scratch = platform::ScratchDirectory::create();
    if (!scratch) return std::unexpected(split_error("tempdir: " + scratch.error().message()));

    const std::optional<RangeNormalisation> range = range_normalisation(image.samples());
    if (!range) return std::unexpected(split_error("the image has no finite samples to process"));
    // Must precede the write below, which stores the samples as they are now. From here on `image`
    // holds normalised values.
    if (!range->is_identity())
        map_samples(image.samples(), [range = *range](float v) { return (v - range.offset) / range.scale; });
    const std::filesystem::path input = scratch->path() / "input.fits";
    VANTU_TRY(write_stack_image_file(input, StackOutputKind::stack, image, {}));

    const RcAstroRunOutput run =
        VANTU_TRY(run_rc_astro_tool(location, schema, request, input, scratch->path() / "processed.fits", cancel, progress));
    // The starless image carries the background, so it gets the offset back as well as the scale.
    StackImage starless = VANTU_TRY(read_external_tool_output(image, star_tool, range->scale, run.primary, range->offset));
    // The request always asks for the stars, so a run without a side file lacks them.
    if (run.sidecars.empty()) return std::unexpected(split_error("the stars image was requested but the tool wrote none"));
    // Stars are taken back by scale alone so that empty sky stays at 0: with offset -0.5 and scale
    // 2.5, adding the offset would turn 0 into -0.5. Only the first side file is used.
    StackImage stars = VANTU_TRY(read_external_tool_output(image, star_tool, range->scale, run.sidecars.front(), 0.0f));
    return StarSplit{std::move(starless), std::move(stars)};
}

}  // namespace vantu::stacking
