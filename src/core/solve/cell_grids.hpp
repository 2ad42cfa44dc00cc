#pragma once

// Spatial indexes of the matchers: a lookup touches at most the 3 × 3 cells around a point.

#include <cstdint>
#include <span>
#include <vector>

namespace vantu::core {

struct CellKey32 {
    std::int32_t x, y;
    friend bool operator==(const CellKey32&, const CellKey32&) = default;
};
struct CellKey64 {
    std::int64_t x, y;
    friend bool operator==(const CellKey64&, const CellKey64&) = default;
};
// Cell key -> the ascending point indices in that cell: an open-addressing table over one
// flat index array, so a lookup is a hash and a short probe, with no allocation.
template <class Key>
class CellTable {
public:
    // keys[i] is the cell of point i.
    explicit CellTable(std::span<const Key> keys);
    std::span<const std::uint32_t> find(Key key) const;

private:
    struct Slot {
        Key key;
        std::uint32_t begin = 0, end = 0;  // end == begin: empty slot
    };
    static std::size_t hash(Key key);

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> indices_;
};

struct PlanePoint {
    double x, y;
};

// Indices of caller-held points by truncated cell: cell 0 spans (−s, s) on each axis.
class CellGrid {
public:
    CellGrid(std::span<const PlanePoint> points, double cell_size);

    double cell_size() const { return cell_size_; }
    CellKey32 cell_of(double x, double y) const;
    // The indices in cell `key`, ascending; empty when the cell holds none.
    std::span<const std::uint32_t> cell(CellKey32 key) const;

    // Some point of `points` (the list the grid was built over) within sqrt(radius²), boundary
    // included, among the 3 × 3 cells around (x, y).
    bool any_within(std::span<const PlanePoint> points, double x, double y, double radius_squared) const;

private:
    CellGrid(const std::vector<CellKey32>& cells, double cell_size);

    double cell_size_;
    CellTable<CellKey32> cells_;
    // Every point listed under each of the 9 cells whose neighbourhood holds it (entry 9·i + n
    // is point i), so any_within needs one lookup where the cells would take nine.
    CellTable<CellKey32> neighbourhoods_;
};

// One bit per cell of the box around some floor cells of one size: set where the 5 × 5 cells
// about it hold one of them. Most probes of a sparse grid land far from every point; this
// answers them with a multiply and one bit instead of a division and nine table lookups.
// The cell of a probe is found by multiplying with the inverse size, which may put it one
// cell off its exact cell, hence the margin of two. Left empty (answering "maybe"
// everywhere) when the box would be too large.
class CellNeighbourhoodMask {
public:
    CellNeighbourhoodMask(std::span<const CellKey64> cells, double cell_size);

    // False only when no cell lies in the 3 × 3 cells about the exact cell of (x, y), nor
    // can: a not-a-number probe is false too.
    bool may_hold_neighbour(double x, double y) const {
        if (!enabled_) return true;
        const double column = x * inverse_size_ - x0_, row = y * inverse_size_ - y0_;
        if (!(column >= 0.0 && column < width_ && row >= 0.0 && row < height_)) return false;
        const std::uint64_t bit = static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(width_) +
                                  static_cast<std::uint64_t>(column);
        return (bits_[bit / 64] >> (bit % 64) & 1) != 0;
    }

private:
    bool enabled_ = false;
    double inverse_size_ = 0.0;
    double x0_ = 0.0, y0_ = 0.0, width_ = 0.0, height_ = 0.0;  // padded box, in cells
    std::vector<std::uint64_t> bits_;                          // row-major over the box
};

// Owns its points; floor cells. Probes with radius at most the cell size.
class PointCellGrid {
public:
    PointCellGrid(std::span<const PlanePoint> points, double cell_size);

    bool any_within(double x, double y, double radius) const {
        return mask_.may_hold_neighbour(x, y) && any_within_cells(x, y, radius);
    }
    const std::vector<PlanePoint>& points() const { return points_; }
    double cell_size() const { return cell_size_; }

private:
    PointCellGrid(std::span<const PlanePoint> points, double cell_size, const std::vector<CellKey64>& cells);
    bool any_within_cells(double x, double y, double radius) const;

    std::vector<PlanePoint> points_;
    double cell_size_;
    CellTable<CellKey64> cells_;
    CellNeighbourhoodMask mask_;
};

}  // namespace vantu::core
