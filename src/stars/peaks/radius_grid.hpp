#pragma once

// Points registered in square grid cells, each with a radius of its own, answering whether
// a point lies within the radius of any of them by looking only at the cells the largest
// radius so far can reach.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vantu::stars {

class RadiusGrid {
public:
    RadiusGrid(double cell_size, double initial_reach) : cell_size_(cell_size), reach_(initial_reach) {}

    void add(double x, double y, double radius);
    // Some registered point lies at a distance of at most its own radius from (x, y).
    bool covers(double x, double y) const;

private:
    struct Entry {
        double x, y, radius;
    };
    std::int64_t cell(double coordinate) const;
    static std::uint64_t key(std::int64_t cx, std::int64_t cy);

    double cell_size_;
    double reach_;  // the largest radius so far
    std::unordered_map<std::uint64_t, std::vector<Entry>> cells_;
};

}  // namespace vantu::stars
