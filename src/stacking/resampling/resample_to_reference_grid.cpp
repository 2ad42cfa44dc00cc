/*
 * Builds a region of the reference grid by mapping each output pixel back into the source and
 * sampling there. The entry points end in resample, which checks the grid, sizes the buffer and
 * fixes the channel count at compile time; resample_with_mode then pairs a position mapping with a
 * sampler and, for a similarity, a vector build. resample_rows shares the output among workers in
 * bands, lets the vector part go first and finishes the remaining columns with the scalar sampler.
 * In the scalar path NaN marks a sample without a usable source value, so samplers write only what
 * they can compute.
 */
#include "stacking/resampling/resample_to_reference_grid.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/checked.hpp"
#include "platform/memory/huge_pages.hpp"
#include "stacking/frames/bayer_layout.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/resampling/lanczos3_table.hpp"
#include "stacking/resampling/resampling_groups.hpp"
#include "stacking/resampling/source_position.hpp"

namespace vantu::stacking {
namespace {

std::unexpected<StackError> refuse(std::string_view text) {
    return std::unexpected(StackError::registration(std::string(text)));
}

// Checks of the grid and the region; the output's sample count.
std::expected<std::size_t, StackError> output_samples(std::uint64_t reference_width, std::uint64_t reference_height,
                                                      const GridRegion& region, std::size_t channels) {
    if (reference_width == 0 || reference_height == 0) return refuse("resampling reference dimensions must be non-zero");
    if (region.width == 0 || region.height == 0) return refuse("resampling region dimensions must be non-zero");
    // The sums are checked before the comparison below, since a wrapped right or bottom edge would
    // look small and pass it.
    const auto right = base::checked_add(region.x, region.width);
    const auto bottom = base::checked_add(region.y, region.height);
    if (!right || !bottom) return refuse("resampling region dimensions overflow");
    if (*right > reference_width || *bottom > reference_height)
        return refuse("resampling region exceeds the reference grid");
    // Counts samples, not pixels: a 100 x 50 region with three channels gives 15000.
    const auto samples = base::checked_mul(region.width, region.height, channels);
    if (!samples) return refuse("resampling output dimensions overflow");
    return *samples;
}

inline bool finite(float value) { return std::isfinite(value); }

// floor() of a position clamped into the source, which is never negative: truncation,
// without a library call.
inline std::size_t whole_part(double clamped) { return std::size_t(std::int64_t(clamped)); }

// A source position that passed the border rule, clamped into the source.
struct SourcePosition {
    double x;
    double y;
};

template <std::size_t Channels>
struct Source {
    // Borrowed from the source image, which has to outlive the resampling.
    const float* samples;
    std::size_t width;
    std::size_t height;

    // Channels are interleaved: with width 100 and three channels, pixel (2, 1) starts at sample
    // (100 + 2) * 3 = 306.
    const float* pixel(std::size_t x, std::size_t y) const { return samples + (y * width + x) * Channels; }
};

template <std::size_t Channels>
class PhotositeSampler {
public:
    PhotositeSampler(const Source<Channels>& source, const PhotositeSampling& layout)
        : source_(source), layout_(layout) {}

    void operator()(SourcePosition position, float* out) const {
        // Adding a half before truncating picks the nearest photosite, with halves going up: 10.4
        // gives 10 and 10.5 gives 11.
        const auto px = std::min(whole_part(position.x + 0.5), source_.width - 1);
        const auto py = std::min(whole_part(position.y + 0.5), source_.height - 1);
        const std::size_t channel = fits::bayer_cell_channel(layout_.pattern, py + layout_.y_offset, px + layout_.x_offset);
        // Only the channel that the pattern assigns to this photosite is written; the other two
        // keep their NaN fill.
        out[channel] = source_.pixel(px, py)[channel];
    }

private:
    Source<Channels> source_;
    PhotositeSampling layout_;
};

// One Lanczos pass over six taps: the taps -2, 0, +1, +3 sit on the kernel's positive lobes,
// -1 and +2 on its negative ones. Where the negative lobes pull hard (ringing beside a bright
// star), only the positive taps are averaged.
inline float guarded_pass(const Lanczos3Weights& w, float positive_weight, const float* t) {
    const float positive = ((w[0] * t[0] + w[2] * t[2]) + w[3] * t[3]) + w[5] * t[5];
    const float negative = w[4] * t[4] + w[1] * t[1];
    // With positive 1.2 and negative -0.2 the limit is 0.36, so the sum 1.0 is returned; with
    // negative -0.5 the limit is passed and the result is 1.2 / positive_weight. A NaN in either
    // part makes the comparison false and comes out through the sum, where the caller can detect
    // it.
    return std::fabs(negative) > 0.3f * std::fabs(positive) ? positive / positive_weight : positive + negative;
}

// Adds in the same order as the positive sum in guarded_pass, so positive taps that are all 1
// divide to exactly 1.
inline float positive_lobe_weight(const Lanczos3Weights& w) { return ((w[0] + w[2]) + w[3]) + w[5]; }

inline std::size_t phase_of(float fraction) {
    // Rounds to the nearest table row: 0.3 gives 307.2 + 0.5, hence row 307. A fraction just below
    // 1 rounds up to row 1024, which is why the table has one row more than it has phases.
    return std::min(std::size_t(fraction * float(lanczos3_phases) + 0.5f), lanczos3_phases);
}

template <std::size_t Channels, bool Lanczos>
class InterpolatingSampler {
public:
    // The table is fetched here, before the workers start, and stays null for bilinear, which
    // never reads it.
    explicit InterpolatingSampler(const Source<Channels>& source)
        : source_(source), table_(Lanczos ? &lanczos3_weight_table() : nullptr) {}

    void operator()(SourcePosition position, float* out) const {
        const std::size_t kx = whole_part(position.x);
        const std::size_t ky = whole_part(position.y);
        // The subtraction is done in double and only the small remainder is narrowed, so far-right
        // columns keep their fractional precision.
        const float fx = float(position.x - double(kx));
        const float fy = float(position.y - double(ky));
        // Six taps need two pixels before and three after the position, on both axes; nearer the
        // border bilinear takes over. Writing kx + 3 < width rather than kx < width - 3 keeps
        // sources narrower than three pixels from wrapping the unsigned value. At width 6 only kx
        // = 2 qualifies.
        if (Lanczos && kx >= 2 && kx + 3 < source_.width && ky >= 2 && ky + 3 < source_.height) {
            lanczos(kx, ky, fx, fy, out);
            return;
        }
        for (std::size_t c = 0; c < Channels; ++c) bilinear(kx, ky, fx, fy, c, out);
    }

private:
    // Leaves out[c] alone (NaN) unless all four neighbours are finite, whatever their weights.
    void bilinear(std::size_t kx, std::size_t ky, float fx, float fy, std::size_t c, float* out) const {
        // In the last column or row the neighbour is the pixel itself, so no read leaves the
        // source.
        const std::size_t kx1 = std::min(kx + 1, source_.width - 1);
        const std::size_t ky1 = std::min(ky + 1, source_.height - 1);
        const float q00 = source_.pixel(kx, ky)[c];
        const float q10 = source_.pixel(kx1, ky)[c];
        const float q01 = source_.pixel(kx, ky1)[c];
        const float q11 = source_.pixel(kx1, ky1)[c];
        if (!(finite(q00) && finite(q10) && finite(q01) && finite(q11))) return;
        // The AVX2 build repeats this expression operation for operation, so reordering it here
        // could make the two paths round differently. For neighbours 10, 20, 30, 40 with fx = 0.25
        // and fy = 0.5, the rows give 12.5 and 32.5, and the result is 22.5.
        out[c] = (1.0f - fy) * ((1.0f - fx) * q00 + fx * q10) + fy * ((1.0f - fx) * q01 + fx * q11);
    }

    // Rows first, then the column of row values; a non-finite result falls back to bilinear.
    void lanczos(std::size_t kx, std::size_t ky, float fx, float fy, float* out) const {
        const Lanczos3Weights& wx = (*table_)[phase_of(fx)];
        const Lanczos3Weights& wy = (*table_)[phase_of(fy)];
        const float wx_positive = positive_lobe_weight(wx);
        const float wy_positive = positive_lobe_weight(wy);
        // Indexed by channel first, so that the six row values of a channel lie together as the
        // taps of the vertical pass.
        float rows[Channels][6];
        for (std::size_t r = 0; r < 6; ++r) {
            const float* first = source_.pixel(kx - 2, ky - 2 + r);
            for (std::size_t c = 0; c < Channels; ++c) {
                float taps[6];
                for (std::size_t k = 0; k < 6; ++k) taps[k] = first[k * Channels + c];
                // The guard acts on each row here and once more on the column, so ringing is held
                // back in both directions.
                rows[c][r] = guarded_pass(wx, wx_positive, taps);
            }
        }
        for (std::size_t c = 0; c < Channels; ++c) {
            const float value = guarded_pass(wy, wy_positive, rows[c]);
            // Decided per channel. Bilinear needs just the four nearest samples of the 36, so a
            // NaN at an outer tap need not cost the pixel.
            if (finite(value))
                out[c] = value;
            else
                bilinear(kx, ky, fx, fy, c, out);
        }
    }

    Source<Channels> source_;
    const Lanczos3Table* table_;
};

// Output blocks of this many rows and columns: a rotated block reads a compact patch of the
// source, where a whole output row would sweep across many source rows.
constexpr std::size_t block_rows = 16;
// The groups left over are reported as bits of a 32-bit word, one per group; with groups of eight,
// 256 columns use all 32 bits, so a wider block would not fit.
constexpr std::size_t block_columns = 256;

// A vector build's part of a block row: (first column, count, reference row, output) -> the
// pixels and groups it resampled.
struct NoVectorPart {
    // Zero pixels done sends the whole block row to scalar_part.
    GroupsDone operator()(std::size_t, std::size_t, double, float*) const { return {0, 1, 0}; }
};

template <std::size_t Channels, class Position, class Sampler, class VectorPart = NoVectorPart>
void resample_rows(const Source<Channels>& source, const GridRegion& region, const Position& position,
                   const Sampler& sampler, float* out, const VectorPart& vector_part = {}) {
    // Rounds up so that a partial band is kept: 40 rows give 55 / 16 = 3 bands, the last with 8
    // rows. Bands cover disjoint output rows, so workers write without locking.
    const std::size_t bands = (std::size_t(region.height) + block_rows - 1) / block_rows;
    platform::parallel_for(bands, 1, [&, region](std::size_t begin, std::size_t end) {
        // Each worker's own copies, so the loop keeps them in registers.
        const Position to_source = position;
        const Sampler sample = sampler;
        const double last_x = double(source.width - 1);
        const double last_y = double(source.height - 1);
        // Columns [from, to) of one row. Samples left alone stay NaN; filled here, where they
        // are about to be written, rather than in a serial pass over the whole buffer.
        const auto scalar_part = [&](float* row, double y, std::size_t from, std::size_t to) {
            std::fill(row + from * Channels, row + to * Channels, std::numeric_limits<float>::quiet_NaN());
            for (std::size_t i = from; i < to; ++i) {
                const auto [sx, sy] = to_source(double(region.x + i), y);
                // Skipping leaves the NaN fill in place for positions outside the source.
                if (!source_covers(sx, sy, last_x, last_y)) continue;
                // The clamp has to come before sampling, because whole_part expects a non-negative
                // position and the samplers index straight from it: -1e-10 becomes 0.
                sample(SourcePosition{std::clamp(sx, 0.0, last_x), std::clamp(sy, 0.0, last_y)}, row + i * Channels);
            }
        };
        for (std::size_t band = begin; band < end; ++band) {
            const std::size_t first_row = band * block_rows;
            const std::size_t rows_end = std::min<std::size_t>(first_row + block_rows, region.height);
            for (std::size_t first_column = 0; first_column < region.width; first_column += block_columns) {
                const std::size_t columns_end = std::min<std::size_t>(first_column + block_columns, region.width);
                for (std::size_t j = first_row; j < rows_end; ++j) {
                    // The output is addressed relative to the region, while y and the column
                    // positions are in reference-grid coordinates and therefore add the region's
                    // origin.
                    float* row = out + j * std::size_t(region.width) * Channels;
                    const double y = double(region.y + j);
                    const GroupsDone done = vector_part(region.x + first_column, columns_end - first_column, y,
                                                        row + first_column * Channels);
                    // Visits the set bits from the lowest up, clearing one per turn. With groups
                    // of eight in the block starting at column 256, the bits 101 redo columns 256
                    // to 263 and 272 to 279.
                    for (std::uint32_t left = done.left; left != 0; left &= left - 1) {
                        const std::size_t from = first_column + std::size_t(std::countr_zero(left)) * done.group;
                        scalar_part(row, y, from, from + done.group);
                    }
                    // Covers the tail that fills no whole group: if 248 of 250 columns were
                    // handled, the last two are done here.
                    scalar_part(row, y, first_column + done.pixels, columns_end);
                }
            }
        }
    });
}

// Bilinear and Lanczos-3 through a similarity have vector builds where the source's indices
// fit 32 bits.
template <std::size_t Channels>
struct SimilarityVectorPart {
    ResampleGroups groups;
    Source<Channels> source;
    InverseSimilarity inverse;

    GroupsDone operator()(std::size_t first_x, std::size_t count, double y, float* out) const {
        // Here first_x is already a reference-grid column and out points at the block's first
        // pixel, so the build adds no region offset of its own.
        const ResampleRow row{source.samples, source.width,   source.height,  Channels,       inverse.c,
                              inverse.d,      inverse.translation_x, inverse.translation_y, y, double(first_x),
                              count,          out};
        return groups(row);
    }
};

template <std::size_t Channels>
bool fits_vector_indices(const Source<Channels>& source) {
    constexpr std::size_t largest = std::size_t(std::numeric_limits<std::int32_t>::max());
    // Dividing the limit avoids a product that could overflow; the height must be non-zero. For
    // height 30000 and three channels, 2147483647 / 30000 / 3 allows widths up to 23860.
    return source.width <= largest / source.height / Channels;
}

template <std::size_t Channels, class Position>
void resample_with_mode(const StackImage& image, const GridRegion& region, const Position& position,
                        const ResamplingMode& mode, float* out) {
    const Source<Channels> source{image.samples().data(), image.width(), image.height()};
    // A polynomial warp is not described by the coefficients a ResampleRow carries, so this branch
    // is compiled for similarities only.
    if constexpr (std::is_same_v<Position, InverseSimilarity>) {
        const ResamplingGroups* build = resampling_groups();
        if (build != nullptr && fits_vector_indices(source)) {
            if (std::holds_alternative<BilinearSampling>(mode)) {
                // The scalar sampler goes along with the vector part because it must finish the
                // leftover groups and the tail with the same interpolation.
                resample_rows(source, region, position, InterpolatingSampler<Channels, false>(source), out,
                              SimilarityVectorPart<Channels>{build->bilinear, source, position});
                return;
            }
            if (std::holds_alternative<Lanczos3Sampling>(mode)) {
                resample_rows(source, region, position, InterpolatingSampler<Channels, true>(source), out,
                              SimilarityVectorPart<Channels>{build->lanczos3, source, position});
                return;
            }
        }
    }
    // Reached by photosite sampling, by warps, and by similarities when there is no vector build
    // or the source is too large for its indices.
    std::visit(
        [&]<class Mode>(const Mode& chosen) {
            if constexpr (std::is_same_v<Mode, PhotositeSampling>)
                resample_rows(source, region, position, PhotositeSampler<Channels>(source, chosen), out);
            else
                resample_rows(source, region, position,
                              InterpolatingSampler<Channels, std::is_same_v<Mode, Lanczos3Sampling>>(source), out);
        },
        mode);
}

template <class Position>
std::expected<StackImage, StackError> resample(const StackImage& source, std::uint64_t reference_width,
                                               std::uint64_t reference_height, const GridRegion& region,
                                               const Position& position, const ResamplingMode& mode,
                                               base::Buffer<float> reused_samples) {
    const auto count = output_samples(reference_width, reference_height, region, source.channels());
    if (!count) return std::unexpected(count.error());
    // PhotositeSampler may write any of three channels, which would overrun a one-channel pixel.
    // resample_to_reference_grid refuses this case beforehand, so the exception concerns direct
    // callers of resample_with_similarity.
    if (std::holds_alternative<PhotositeSampling>(mode) && source.channels() != 3)
        throw std::logic_error("photosite resampling of a source without three channels");
    // The caller's buffer is consumed here; scalar_part overwrites old values with NaN before
    // sampling, so it needs no prior clearing.
    base::Buffer<float> samples = base::buffer_of_size(std::move(reused_samples), *count);
    // Turns the run-time channel count into a template argument, so the inner loops have a fixed
    // length; a count other than three is treated as one.
    if (source.channels() == 3)
        resample_with_mode<3>(source, region, position, mode, samples.data());
    else
        resample_with_mode<1>(source, region, position, mode, samples.data());
    return new_stack_image(region.width, region.height, source.channels(), std::move(samples));
}

}  // namespace

std::expected<StackImage, StackError> resample_with_similarity(const StackImage& source,
                                                               std::uint64_t reference_width,
                                                               std::uint64_t reference_height,
                                                               const GridRegion& region,
                                                               const SimilarityTransform& similarity,
                                                               const ResamplingMode& mode,
                                                               base::Buffer<float> reused_samples) {
    // Validity of the similarity is not tested on this route; the caller must have done so, as
    // resample_to_reference_grid does.
    return resample(source, reference_width, reference_height, region, InverseSimilarity(similarity), mode,
                    std::move(reused_samples));
}

std::expected<StackImage, StackError> resample_to_reference_grid(const StackImage& source,
                                                                 std::uint64_t reference_width,
                                                                 std::uint64_t reference_height,
                                                                 const GridRegion& region,
                                                                 const ResampleTransform& transform,
                                                                 const ResamplingMode& mode,
                                                                 base::Buffer<float> reused_samples) {
    if (std::holds_alternative<PhotositeSampling>(mode) && source.channels() != 3)
        return refuse("photosite sampling needs a debayered three-channel source");
    if (const auto* similarity = std::get_if<SimilarityTransform>(&transform)) {
        if (!similarity->is_valid()) return refuse(invalid_similarity_text);
        return resample_with_similarity(source, reference_width, reference_height, region, *similarity, mode,
                                        std::move(reused_samples));
    }
    // The variant holds only a reference to the warp, so the caller must keep it alive during the
    // call.
    const PolynomialWarp& warp = std::get<std::reference_wrapper<const PolynomialWarp>>(transform);
    // Has to precede the resampling, since apply indexes the coefficients and divides by the scale
    // without checking either.
    if (!polynomial_warp_is_valid(warp)) return refuse(invalid_polynomial_warp_text);
    return resample(source, reference_width, reference_height, region, WarpPosition{warp}, mode,
                    std::move(reused_samples));
}

}  // namespace vantu::stacking
