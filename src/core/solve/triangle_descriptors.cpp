/*
 * Collects the triangles that for_each_triangle visits, in visiting order, with vertex indices
 * replaced by positions.
 */
#include "core/solve/triangle_descriptors.hpp"

namespace vantu::core {

std::vector<TriangleDescriptor> build_triangles(std::span<const PlanePoint> points) {
    std::vector<TriangleDescriptor> triangles;
    // Scratch space that the walk resizes to n × n side lengths.
    std::vector<double> lengths;
    for_each_triangle(points, lengths,
                      [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, double k1, double k2, double size) {
                          triangles.push_back({points[a], points[b], points[c], k1, k2, size});
                      });
    return triangles;
}

}  // namespace vantu::core
