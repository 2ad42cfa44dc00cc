#pragma once

// Points registered in square grid cells, each with a radius of its own, answering whether
// a point lies within the radius of any of them by looking only at the cells the largest
// radius so far can reach. The grid spans a box fixed at construction, of at most 1024 cells
// a side; a point outside it is kept in the nearest cell, which loses no neighbour (clamping
// never moves two cells apart) and only costs time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantu::stars {

class RadiusGrid {
public:
    // Cells of `cell_size` covering [0, width) x [0, height) from the origin.
    static constexpr std::int64_t most_cells_per_side = 1024;
    RadiusGrid(double cell_size, double initial_reach, double width, double height);

    void add(double x, double y, double radius);
    // Some registered point lies at a distance of at most its own radius from (x, y).
    bool covers(double x, double y) const;

private:
    struct Entry {
        double x, y, radius;
    };
    std::int64_t cell(double coordinate, std::int64_t cells) const;

    double cell_size_;
    double reach_;  // the largest radius so far
    std::int64_t columns_;
    std::int64_t rows_;
    std::vector<std::vector<Entry>> cells_;
};

}  // namespace vantu::stars
