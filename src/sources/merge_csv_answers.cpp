#include "sources/merge_csv_answers.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/float_text.hpp"
#include "base/saturating_cast.hpp"
#include "base/white_space.hpp"
#include "sources/csv_table.hpp"

namespace vantu::sources {
namespace {

constexpr double tolerance_deg = 1e-5;
constexpr std::int64_t ra_cells = 36'000'000;

std::int64_t wrapped_ra_cell(std::int64_t cell) {
    const std::int64_t reduced = cell % ra_cells;
    return reduced < 0 ? reduced + ra_cells : reduced;
}

struct Cell {
    std::int64_t ra, dec;
    bool operator==(const Cell&) const = default;
};

// The kept positions bucketed by cell of the tolerance's size: an open-addressing table of
// cells, each heading a chain of positions, and the chains of each declination row. Away from
// the equator the tolerance spans more than one RA cell (1 / cos(dec) of them); where that
// is more than a few, the rows of declination are searched instead.
class PositionGrid {
public:
    bool has_neighbour(Cell cell, double ra, double dec) const {
        const double cos_dec = std::cos(dec * 0.017453292519943295);
        const auto near = [&](const Position& kept) {
            const double gap = std::abs(ra - kept.ra);
            const double d_ra = std::min(gap, 360.0 - gap);
            return std::hypot(d_ra * cos_dec, dec - kept.dec) < tolerance_deg;
        };
        const double half_width = tolerance_deg / std::abs(cos_dec);
        const double first = std::floor((ra - half_width) / tolerance_deg);
        const double last = std::floor((ra + half_width) / tolerance_deg);
        if (last - first <= max_probed_ra_cells) {
            for (auto ra_cell = static_cast<std::int64_t>(first); ra_cell <= static_cast<std::int64_t>(last); ++ra_cell)
                for (std::int64_t ddec = -1; ddec <= 1; ++ddec)
                    for (std::uint32_t at = head(Cell{wrapped_ra_cell(ra_cell), cell.dec + ddec}); at != none;
                         at = positions_[at].next_in_cell)
                        if (near(positions_[at])) return true;
            return false;
        }
        for (std::int64_t ddec = -1; ddec <= 1; ++ddec) {
            const auto row = rows_.find(cell.dec + ddec);
            if (row == rows_.end()) continue;
            for (std::uint32_t at = row->second; at != none; at = positions_[at].next_in_row)
                if (near(positions_[at])) return true;
        }
        return false;
    }

    void add(Cell cell, double ra, double dec) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        Slot& slot = slots_[find_slot(cell)];
        if (slot.head == none) {
            slot.cell = cell;
            ++used_;
        }
        const auto index = static_cast<std::uint32_t>(positions_.size());
        auto [row, inserted] = rows_.try_emplace(cell.dec, none);
        positions_.push_back({ra, dec, slot.head, row->second});
        slot.head = index;
        row->second = index;
    }

private:
    static constexpr std::uint32_t none = UINT32_MAX;
    static constexpr double max_probed_ra_cells = 16;
    struct Slot {
        Cell cell{};
        std::uint32_t head = none;
    };
    struct Position {
        double ra, dec;
        std::uint32_t next_in_cell, next_in_row;
    };

    static std::uint64_t hash(Cell cell) {
        std::uint64_t h = static_cast<std::uint64_t>(cell.ra) * 0x9E3779B97F4A7C15ull ^
                          static_cast<std::uint64_t>(cell.dec) * 0xC2B2AE3D27D4EB4Full;
        return h ^ (h >> 29);
    }

    std::size_t find_slot(Cell cell) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash(cell) & mask;; at = (at + 1) & mask)
            if (slots_[at].head == none || slots_[at].cell == cell) return at;
    }

    std::uint32_t head(Cell cell) const {
        if (slots_.empty()) return none;
        return slots_[find_slot(cell)].head;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
        for (const Slot& slot : old)
            if (slot.head != none) slots_[find_slot(slot.cell)] = slot;
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    std::vector<Position> positions_;
    std::unordered_map<std::int64_t, std::uint32_t> rows_;  // declination cell -> latest position
};

struct PositionColumns {
    std::size_t ra, dec;
};

std::optional<PositionColumns> position_columns(std::string_view header) {
    const std::optional<CsvTable> table = open_csv_table(header);
    const std::optional<std::size_t> ra = table->column("ra"), dec = table->column("dec");
    if (!ra || !dec) return std::nullopt;
    return PositionColumns{*ra, *dec};
}

// The row's position when both its fields read as numbers (not-a-number and infinities too).
std::optional<std::pair<double, double>> row_position(std::string_view line, const PositionColumns& columns,
                                                      std::vector<std::string_view>& fields) {
    split_fields(line, fields);
    if (columns.ra >= fields.size() || columns.dec >= fields.size()) return std::nullopt;
    const std::optional<double> ra = base::parse_float_text(fields[columns.ra]);
    const std::optional<double> dec = base::parse_float_text(fields[columns.dec]);
    if (!ra || !dec) return std::nullopt;
    return std::pair{*ra, *dec};
}

}  // namespace

std::string merge_csv_answers(std::span<const std::string_view> answers) {
    std::string output;
    std::optional<PositionColumns> columns;
    PositionGrid grid;
    std::unordered_set<std::string_view> seen_rows;
    std::vector<std::string_view> fields;
    std::size_t total_size = 0;
    for (const std::string_view answer : answers) total_size += answer.size();
    output.reserve(total_size);
    for (const std::string_view answer : answers) {
        TextLines lines(answer);
        const std::optional<std::string_view> header = lines.next();
        if (!header) continue;
        if (output.empty()) {
            output.append(*header).push_back('\n');
            columns = position_columns(*header);
        }
        while (const std::optional<std::string_view> line = lines.next()) {
            if (is_blank_line(*line)) continue;
            const auto position = columns ? row_position(*line, *columns, fields) : std::nullopt;
            if (position) {
                double ra = std::fmod(position->first, 360.0);
                if (ra < 0) ra += 360.0;
                const double dec = position->second;
                // An RA just below 360 may reduce to 360 itself or floor into the last cell + 1.
                const Cell cell{wrapped_ra_cell(base::saturating_cast<std::int64_t>(std::floor(ra / tolerance_deg))),
                                base::saturating_cast<std::int64_t>(std::floor(dec / tolerance_deg))};
                if (grid.has_neighbour(cell, ra, dec)) continue;
                grid.add(cell, ra, dec);
            } else if (!seen_rows.insert(*line).second) {
                continue;
            }
            output.append(*line).push_back('\n');
        }
    }
    return output;
}

}  // namespace vantu::sources
