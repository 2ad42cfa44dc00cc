/*
 * Finds the outer borders of the non-zero regions that do not lie inside a hole of another region.
 * A raster scan over a label grid detects where a border starts, and trace_border follows it and
 * writes its number into the grid. The scan reads those labels back to know which border it
 * crossed last, and from that derives the parent of the next. Hole borders and nested ones are
 * therefore traced too, though their points are not collected. Collected borders are reduced by
 * simplify_contour; polygon_area is independent of the grid.
 */
#include "imgproc/find_contours.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace vantu::imgproc {
namespace {

// Label grid with a frame of zeros: every neighbour lookup stays inside it.
class LabelGrid {
public:
    // Labels begin as 0 or 1, whatever the sample value. Tracing later replaces 1 with a border
    // number of 2 or more, or its negative.
    LabelGrid(std::span<const std::uint8_t> samples, std::size_t width, std::size_t height)
        : stride_(static_cast<std::ptrdiff_t>(width + 2)), labels_((width + 2) * (height + 2), 0) {
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x)
                labels_[(y + 1) * (width + 2) + x + 1] = samples[y * width + x] != 0;
        // Directions 0 to 7: east, north-east, north, north-west, west, south-west, south, south-east.
        const std::ptrdiff_t s = stride_;
        // Rows grow downwards, so north is -s, and a rising direction turns counterclockwise.
        // Adding 4 modulo 8 gives the opposite direction.
        const std::ptrdiff_t steps[8] = {1, -s + 1, -s, -s - 1, -1, s - 1, s, s + 1};
        for (int d = 0; d < 8; ++d) step_[d] = steps[d];
    }

    std::int32_t& at(std::ptrdiff_t position) { return labels_[static_cast<std::size_t>(position)]; }
    std::ptrdiff_t step(int direction) const { return step_[direction & 7]; }
    std::ptrdiff_t stride() const { return stride_; }

private:
    std::ptrdiff_t stride_;
    std::vector<std::int32_t> labels_;
    std::ptrdiff_t step_[8];
};

// Appends x, then y, with the frame taken off: at stride 6, position 14 becomes (1, 1).
void append_point(ContourPoints* points, std::ptrdiff_t position, std::ptrdiff_t stride) {
    if (points == nullptr) return;
    points->push_back(static_cast<std::int32_t>(position % stride - 1));
    points->push_back(static_cast<std::int32_t>(position / stride - 1));
}

// Follows the border that starts at `start`, whose zero neighbour lies in direction
// `towards_zero`, relabelling it with nbd; collects its points when `points` is given.
void trace_border(LabelGrid& grid, std::ptrdiff_t start, int towards_zero, std::int32_t nbd, ContourPoints* points) {
    // Clockwise from the zero neighbour for the first non-zero one.
    int first_direction = -1;
    for (int k = 0; k < 8; ++k) {
        // The mask also wraps negative values: from direction 0, k == 1 gives -1 & 7, which is 7.
        const int d = (towards_zero - k) & 7;
        if (grid.at(start + grid.step(d)) != 0) {
            first_direction = d;
            break;
        }
    }
    // An isolated pixel has no border to follow. The negative label keeps the scan from starting
    // another border here.
    if (first_direction < 0) {
        grid.at(start) = -nbd;
        append_point(points, start, grid.stride());
        return;
    }
    const std::ptrdiff_t first = start + grid.step(first_direction);
    std::ptrdiff_t current = start;
    int back = first_direction;  // from current towards the previous border pixel
    while (true) {
        // Counterclockwise from the previous pixel for the next one.
        bool east_was_zero = false;
        int d = back;
        std::ptrdiff_t next;
        // Ends at the latest on reaching `back` again, since the previous border pixel is
        // non-zero.
        while (true) {
            d = (d + 1) & 7;
            next = current + grid.step(d);
            if (grid.at(next) != 0) break;
            if (d == 0) east_was_zero = true;
        }
        std::int32_t& label = grid.at(current);
        // A negative label records that the zero to the east belongs to a border already traced,
        // so the scan will not start a hole there. Otherwise only an untouched 1 is replaced, and
        // a pixel shared with an earlier border keeps its number.
        if (east_was_zero)
            label = -nbd;
        else if (label == 1)
            label = nbd;
        append_point(points, current, grid.stride());
        // Being back at `start` is not enough, because a border passes a pixel twice where the
        // region is one pixel thin. The trace is closed only when the step from `first` to `start`
        // comes round again.
        if (next == start && current == first) return;
        back = (d + 4) & 7;
        current = next;
    }
}

int sign(std::int32_t value) { return (value > 0) - (value < 0); }

}  // namespace

std::vector<ContourPoints> find_external_contours(std::span<const std::uint8_t> samples, std::size_t width,
                                                  std::size_t height) {
    if (samples.size() != width * height) throw std::logic_error("sample count must be width * height");
    std::vector<ContourPoints> contours;
    if (width == 0 || height == 0) return contours;
    LabelGrid grid(samples, width, height);
    // Per border number: whether it is a hole and its parent. Number 1 is the frame, a hole.
    std::vector<bool> is_hole = {false, true};
    // Both tables are indexed by border number; entry 0 is a placeholder, and the frame is its own
    // parent.
    std::vector<std::int32_t> parent = {0, 1};
    std::int32_t nbd = 1;
    for (std::size_t i = 1; i <= height; ++i) {
        // Each row begins at the frame, so the last border crossed is the frame again.
        std::int32_t lnbd = 1;
        for (std::size_t j = 1; j <= width; ++j) {
            const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(i) * grid.stride() + static_cast<std::ptrdiff_t>(j);
            const std::int32_t f = grid.at(p);
            if (f == 0) continue;
            int towards_zero = -1;
            bool hole = false;
            // An untouched pixel with a zero to the west starts an outer border; failing that, a
            // positive label with a zero to the east starts a hole border.
            if (f == 1 && grid.at(p - 1) == 0) {
                towards_zero = 4;
            } else if (f >= 1 && grid.at(p + 1) == 0) {
                towards_zero = 0;
                hole = true;
                if (f > 1) lnbd = f;
            }
            if (towards_zero >= 0) {
                ++nbd;
                const bool lnbd_is_hole = is_hole[static_cast<std::size_t>(lnbd)];
                // A border of the same kind as the last one crossed shares its parent; one of the
                // other kind lies directly inside it. A region numbered 2 has parent 1, its hole 3
                // has parent 2, and an island in that hole has parent 3, so the island is not
                // collected.
                const std::int32_t border_parent =
                    hole == lnbd_is_hole ? parent[static_cast<std::size_t>(lnbd)] : lnbd;
                is_hole.push_back(hole);
                parent.push_back(border_parent);
                const bool collected = !hole && border_parent == 1;
                ContourPoints points;
                trace_border(grid, p, towards_zero, nbd, collected ? &points : nullptr);
                if (collected) contours.push_back(simplify_contour(points));
            }
            // Read again, because the trace may just have relabelled this pixel.
            if (grid.at(p) != 1) lnbd = std::abs(grid.at(p));
        }
    }
    return contours;
}

// Drops points where the direction does not change, comparing signs of the steps to the original
// neighbours, not to the kept ones. The border of a 3 x 3 block goes from 8 points to its 4
// corners. The first point is kept untested, and the last one is compared with the first, as the
// contour is closed.
ContourPoints simplify_contour(const ContourPoints& points) {
    const std::size_t n = points.size() / 2;
    if (n <= 2) return points;
    ContourPoints kept = {points[0], points[1]};
    for (std::size_t k = 1; k < n; ++k) {
        const std::size_t before = k - 1, after = (k + 1) % n;
        const bool same_x = sign(points[2 * k] - points[2 * before]) == sign(points[2 * after] - points[2 * k]);
        const bool same_y =
            sign(points[2 * k + 1] - points[2 * before + 1]) == sign(points[2 * after + 1] - points[2 * k + 1]);
        if (same_x && same_y) continue;
        kept.push_back(points[2 * k]);
        kept.push_back(points[2 * k + 1]);
    }
    return kept;
}

// Half the sum of cross products over the closed outline; the absolute value makes the direction
// of travel irrelevant. Contour points are pixel positions, so the corners of a 3 x 3 block, (0,
// 0) to (2, 2), give 4 and not 9.
double polygon_area(std::span<const std::int32_t> interleaved_points) {
    const std::size_t n = interleaved_points.size() / 2;
    if (n < 3) return 0.0;
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t previous = k == 0 ? n - 1 : k - 1;
        const double x0 = interleaved_points[2 * previous], y0 = interleaved_points[2 * previous + 1];
        const double x1 = interleaved_points[2 * k], y1 = interleaved_points[2 * k + 1];
        sum += x0 * y1 - x1 * y0;
    }
    return std::abs(sum * 0.5);
}

}  // namespace vantu::imgproc
