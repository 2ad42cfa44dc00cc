/*
 * Turns a lent frame into what the band kernel reads: the shape of its mapped drops, its mosaic
 * channels, the axis weights of a tiled normalization map and a view of plain pointers. Without a
 * warp, one shape serves the whole frame; with a warp, a lattice of inverted positions gives each
 * cell its own shape. The shape and size checks come first, because the view carries no lengths
 * for most of its arrays. The view is set last, when the vectors it points into no longer grow.
 */
#include "stacking/drizzle/drizzle_preparation.hpp"

#include <cmath>

#include "platform/threads/thread_pool.hpp"
#include "stacking/frames/bayer_layout.hpp"

namespace vantu::stacking {
namespace {

// A Bayer frame is a single channel that feeds three, hence the separate rule. The product of the
// sides cannot overflow for an accumulator from new_drizzle_accumulator, which has already checked
// the larger output product.
bool matches_accumulator(const DrizzleAccumulator& accumulator, const DrizzleFrame& frame) {
    const std::uint64_t channels = accumulator.channels;
    const bool image_fits = frame.bayer ? frame.image.channels() == 1 && channels == 3
                                        : frame.image.channels() == channels;
    return image_fits && frame.weights.size() == channels && frame.normalization.channels == channels &&
           frame.normalization.width == accumulator.width && frame.normalization.height == accumulator.height &&
           frame.outcomes.count() == channels * accumulator.width * accumulator.height;
}

DropShape identity_shape(double hd) {
    return {true, hd, hd, hd, 0.0, 0.0, hd, hd, hd};
}

// Maps the half edges (hd, 0) and (0, hd) through the matrix (a, -b; b, a); hd is half the drop
// side in output pixels before the frame's own scale.
DropShape similarity_shape(double a, double b, double hd) {
    DropShape shape;
    shape.u_x = hd * a;
    shape.u_y = hd * b;
    shape.v_x = hd * -b;
    shape.v_y = hd * a;
    // Counts as axis-aligned when the smaller of |a| and |b| is at most 1% of the larger, so
    // quarter turns qualify too. With a = 1, b = 0.005, m is 1; with a = b = 0.7, m is 0 and the
    // drop stays rotated.
    const double m = std::abs(a) * 0.01 >= std::abs(b) ? std::abs(a) : std::abs(b) * 0.01 >= std::abs(a) ? std::abs(b) : 0.0;
    shape.axis_aligned = m != 0.0;
    if (shape.axis_aligned) {
        // A square of the mapped drop's area.
        const double h = (hd * m) * std::sqrt(std::abs(a * a + b * b) * 4.0 * hd * hd / (4.0 * ((hd * m) * (hd * m))));
        // Equals hd · sqrt(a² + b²). For hd = 0.5, a = 2, b = 0 it is 1: a square of side 2, whose
        // area 4 is the unit drop's area times the scale squared.
        shape.half_x = shape.half_y = shape.bound_x = shape.bound_y = h;
    } else {
        // The corners are ±u ± v, so the absolute parts add up to the farthest reach on each axis.
        // Turned by 45° at hd = 0.5, that is about 0.707.
        shape.bound_x = std::abs(shape.u_x) + std::abs(shape.v_x);
        shape.bound_y = std::abs(shape.u_y) + std::abs(shape.v_y);
    }
    return shape;
}

// The reference position whose warp image is the frame point (fx, fy), by Newton's method from
// the similarity's image; the last iterate whether or not it converged.
std::pair<double, double> invert_warp(const PolynomialWarp& warp, const SimilarityTransform& s, double a, double b,
                                      double fx, double fy) {
    double gx = a * fx - b * fy + s.translation_x, gy = b * fx + a * fy + s.translation_y;
    for (int iteration = 0; iteration < 8; ++iteration) {
        const auto [px, py] = warp.apply(gx, gy);
        const double rx = px - fx, ry = py - fy;
        // The residual is in frame pixels, and both axes must be within the tolerance.
        if (std::abs(rx) < 1e-6 && std::abs(ry) < 1e-6) break;
        // Forward differences over one reference pixel stand in for the derivatives, at the cost
        // of two more warp evaluations per iteration.
        const auto [xx, xy] = warp.apply(gx + 1.0, gy);
        const auto [yx, yy] = warp.apply(gx, gy + 1.0);
        const double j00 = xx - px, j10 = xy - py, j01 = yx - px, j11 = yy - py;
        const double det = j00 * j11 - j10 * j01;
        // A nearly singular matrix would throw the next step far away, so the current point is
        // kept.
        if (std::abs(det) < 1e-12) break;
        // Solves the 2 × 2 system by Cramer's rule. Both lines use the residual from before the
        // step.
        gx -= (j11 * rx - j01 * ry) / det;
        gy -= (j00 * ry - j10 * rx) / det;
    }
    return {gx, gy};
}

// Averages the two opposite edges of a cell into one linear map. Nodes 16 apart in the reference
// give (16 + 16) / 32 = 1 for jxx, meaning no change of scale.
DropShape cell_shape(const double* p00, const double* p10, const double* p01, const double* p11, double hd) {
    const double spacing2 = 2.0 * drizzle_lattice_spacing;
    const double jxx = ((p10[0] - p00[0]) + (p11[0] - p01[0])) / spacing2;
    const double jyx = ((p10[1] - p00[1]) + (p11[1] - p01[1])) / spacing2;
    const double jxy = ((p01[0] - p00[0]) + (p11[0] - p10[0])) / spacing2;
    const double jyy = ((p01[1] - p00[1]) + (p11[1] - p10[1])) / spacing2;
    DropShape shape;
    shape.u_x = hd * jxx;
    shape.u_y = hd * jyx;
    shape.v_x = hd * jxy;
    shape.v_y = hd * jyy;
    const double axx = std::abs(jxx), ayy = std::abs(jyy), axy = std::abs(jxy), ayx = std::abs(jyx);
    double wx = 0.0, wy = 0.0;
    if (std::min(axx, ayy) * 0.01 >= std::max(axy, ayx)) {
        wx = axx, wy = ayy;
        shape.axis_aligned = true;
    } else if (std::min(axy, ayx) * 0.01 >= std::max(axx, ayy)) {
        wx = axy, wy = ayx;
        shape.axis_aligned = true;
    } else {
        shape.axis_aligned = false;
    }
    if (shape.axis_aligned) {
        // A rectangle of the mapped drop's area.
        const double k = std::sqrt(std::abs(jxx * jyy - jxy * jyx) * 4.0 * hd * hd / ((hd * wy) * 4.0 * (hd * wx)));
        // One factor k on both sides keeps their ratio and makes 4 · half_x · half_y equal to the
        // mapped area.
        shape.half_x = shape.bound_x = k * hd * wx;
        shape.half_y = shape.bound_y = k * hd * wy;
    } else {
        shape.bound_x = std::abs(shape.u_x) + std::abs(shape.v_x);
        shape.bound_y = std::abs(shape.u_y) + std::abs(shape.v_y);
    }
    return shape;
}

// Needs similarity, a and b already set in `prepared`, since every inversion starts from them.
void prepare_lattice(PreparedDrizzleFrame& prepared, const DrizzleFrame& frame, double hd) {
    const PolynomialWarp& warp = *frame.registration.warp;
    const std::uint64_t spacing = drizzle_lattice_spacing;
    // Rounded up plus one, so the last pixel still has a node to its right: width 100 gives 8
    // nodes, at 0 to 112, and pixel 99 lies between 96 and 112.
    const std::uint64_t per_row = (frame.image.width() + spacing - 1) / spacing + 1;
    const std::uint64_t rows = (frame.image.height() + spacing - 1) / spacing + 1;
    prepared.warp = &warp;
    prepared.nodes_per_row = per_row;
    prepared.nodes.resize(2 * per_row * rows);
    prepared.cells.resize(per_row * rows);
    platform::parallel_for(per_row * rows, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t n = begin; n < end; ++n) {
            const auto [x, y] = invert_warp(warp, prepared.similarity, prepared.a, prepared.b,
                                            double((n % per_row) * spacing), double((n / per_row) * spacing));
            prepared.nodes[2 * n] = x;
            prepared.nodes[2 * n + 1] = y;
        }
    });
    // A separate pass, because a cell reads the nodes to its right and below, which other threads
    // may still be writing during the first.
    platform::parallel_for(per_row * rows, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t n = begin; n < end; ++n) {
            // Nodes of the last column or row have no such neighbours; p00 + 2 would be the next
            // row's first node or past the end.
            if (n % per_row == per_row - 1 || n / per_row == rows - 1) {
                prepared.cells[n] = identity_shape(hd);  // no pixel uses it
                continue;
            }
            const double* p00 = prepared.nodes.data() + 2 * n;
            prepared.cells[n] = cell_shape(p00, p00 + 2, p00 + 2 * per_row, p00 + 2 * per_row + 2, hd);
        }
    });
}

void set_view(PreparedDrizzleFrame& prepared, const DrizzleFrame& frame) {
    DrizzleFrameView& view = prepared.view;
    view.samples = frame.image.samples().data();
    view.frame_width = frame.image.width();
    view.frame_height = frame.image.height();
    view.bayer = frame.bayer.has_value();
    view.weights = frame.weights.data();
    view.outcome_words = frame.outcomes.words().data();
    view.global_map = frame.normalization.is_global();
    view.gains = frame.normalization.gains.data();
    view.offsets = frame.normalization.offsets.data();
    view.tiles_x = frame.normalization.tiles_x;
    view.map_channels = frame.normalization.channels;
    view.column_weights = prepared.column_weights.data();
    view.row_weights = prepared.row_weights.data();
    view.nodes = prepared.nodes.data();
    view.cells = prepared.cells.data();
}

}  // namespace

DrizzleGrid drizzle_grid(const DrizzleAccumulator& accumulator) {
    return {accumulator.width,        accumulator.height,        accumulator.channels,
            accumulator.output_width, accumulator.output_height, accumulator.scale};
}

std::expected<PreparedDrizzleFrame, StackError> prepare_drizzle_frame(const DrizzleAccumulator& accumulator,
                                                                      const DrizzleFrame& frame) {
    if (!matches_accumulator(accumulator, frame))
        return std::unexpected(StackError::stacking("drizzle frame does not match the integration's shape"));
    const SimilarityTransform& similarity = frame.registration.transform;
    if (!similarity.is_valid())
        return std::unexpected(StackError::registration(std::string(invalid_similarity_text)));
    // The default is 0.9f widened, the same value a given shrink of 0.9 has after being stored as
    // a float.
    const double shrink = accumulator.drop_shrink ? double(*accumulator.drop_shrink) : frame.bayer ? 1.0 : double(0.9f);
    // Scale 2 with shrink 0.9 gives 0.9 output pixels.
    const double hd = shrink * 0.5 * double(accumulator.scale);

    PreparedDrizzleFrame prepared;
    prepared.similarity = similarity;
    prepared.a = similarity.scale * std::cos(similarity.rotation);
    prepared.b = similarity.scale * std::sin(similarity.rotation);
    if (frame.registration.warp)
        prepare_lattice(prepared, frame, hd);
    else
        prepared.shape = similarity_shape(prepared.a, prepared.b, hd);
    // The offsets shift the pattern's phase: with y_offset 1, frame row 0 takes pattern row 1.
    if (frame.bayer)
        for (std::uint64_t r = 0; r < 2; ++r)
            for (std::uint64_t c = 0; c < 2; ++c)
                prepared.cfa[r][c] = fits::bayer_cell_channel(*frame.bayer, r + frame.y_offset, c + frame.x_offset);
    if (!frame.normalization.is_global()) {
        const NormalizationMap& map = frame.normalization;
        // One entry per reference column here and per reference row below, matching the grid
        // checked above.
        prepared.column_weights = normalization_map_axis_weights(map, 0, accumulator.width).entries;
        for (std::uint64_t y = 0; y < accumulator.height; ++y)
            prepared.row_weights.push_back(normalization_axis_weight(y, map.tile_size, map.tiles_y));
    }
    set_view(prepared, frame);
    return prepared;
}

}  // namespace vantu::stacking
