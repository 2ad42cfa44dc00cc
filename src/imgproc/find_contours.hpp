#pragma once

// Outer borders of the 8-connected non-zero regions that no other region encloses (border
// following after Suzuki and Abe), and the shoelace area of a polygon.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantu::imgproc {

// Points as interleaved x, y pairs: the layout of an (n, 2) int32 array.
using ContourPoints = std::vector<std::int32_t>;

// In the raster order of the regions' first pixels; straight runs reduced to their ends.
std::vector<ContourPoints> find_external_contours(std::span<const std::uint8_t> samples, std::size_t width,
                                                  std::size_t height);

// Drops every point whose incoming and outgoing steps have the same direction (signs of both
// parts equal), the last point looking back at the first; the first point always stays.
ContourPoints simplify_contour(const ContourPoints& points);

// |sum over k of (x[k-1] y[k] - x[k] y[k-1]) / 2| in doubles, point order, 0 below 3 points.
double polygon_area(std::span<const std::int32_t> interleaved_points);

}  // namespace vantu::imgproc
