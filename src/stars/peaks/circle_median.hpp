#pragma once

// Circle medians: a plane sampled at 8r points on a circle of integer radius r around an
// integer centre, each point rounded to its nearest pixel (halves away from zero); points
// outside the plane are left out, points on one pixel each count.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantu::stars {

// The unrounded offsets (cos t * r, sin t * r) of every circle up to a largest radius.
class CircleTable {
public:
    static constexpr int largest_radius = 202;

    CircleTable();
    std::span<const double> cosines(int radius) const { return row(cosines_, radius); }
    std::span<const double> sines(int radius) const { return row(sines_, radius); }

private:
    // Radius r starts at 8 * (1 + 2 + ... + (r - 1)) = 4 r (r - 1).
    static std::span<const double> row(const std::vector<double>& values, int radius) {
        return {values.data() + std::size_t(4 * radius * (radius - 1)), std::size_t(8 * radius)};
    }
    std::vector<double> cosines_;
    std::vector<double> sines_;
};

struct PlaneView {
    std::span<const float> samples;
    std::size_t width;
    std::size_t height;
};

// The element of rank floor(m / 2) of the m counted values in the total order (the upper
// middle for even m, no averaging); none when no point falls on the plane.
std::optional<float> circle_median(const PlaneView& plane, const CircleTable& table, std::int64_t cx,
                                   std::int64_t cy, int radius);

}  // namespace vantu::stars
