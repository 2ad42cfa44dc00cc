#include "sources/merge_csv_answers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/float_text.hpp"
#include "base/saturating_cast.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/threads/thread_pool.hpp"
#include "sources/csv_table.hpp"

namespace vantu::sources {
namespace {

constexpr double tolerance_deg = 1e-5;
// Cells of 16 tolerances: a search then touches one or two cells per axis, not three.
constexpr double cell_deg = 16 * tolerance_deg;
constexpr std::int64_t ra_cells = 2'250'000;  // 360 / cell_deg
constexpr double max_probed_ra_cells = 8;
constexpr std::size_t rows_per_task = 4096;

std::int32_t wrapped_ra_cell(std::int64_t cell) {
    const std::int64_t reduced = cell % ra_cells;
    return static_cast<std::int32_t>(reduced < 0 ? reduced + ra_cells : reduced);
}

// Cell numbers are clamped to 32 bits: clamping keeps the order of cells, so a clamped search
// still covers every clamped position it must.
std::int32_t cell_of(double degrees) { return base::saturating_cast<std::int32_t>(std::floor(degrees / cell_deg)); }

struct PositionColumns {
    std::size_t ra, dec;
};

std::optional<PositionColumns> position_columns(std::string_view header) {
    const std::optional<CsvTable> table = open_csv_table(header);
    if (!table) return std::nullopt;  // an empty header line
    const std::optional<std::size_t> ra = table->column("ra"), dec = table->column("dec");
    if (!ra || !dec) return std::nullopt;
    return PositionColumns{*ra, *dec};
}

// A data line, with its position when its ra and dec read as numbers (not-a-number and
// infinities too); ra reduced into [0, 360], where a value just below 0 reduces to 360 itself.
struct Row {
    std::string_view line;
    double ra = 0, dec = 0;
    bool positioned = false;
};

Row read_row(std::string_view line, const std::optional<PositionColumns>& columns,
             std::vector<std::string_view>& fields) {
    Row row{line};
    if (!columns) return row;
    split_fields(line, fields, std::max(columns->ra, columns->dec) + 1);
    if (columns->ra >= fields.size() || columns->dec >= fields.size()) return row;
    const std::optional<double> ra = base::parse_float_text(fields[columns->ra]);
    const std::optional<double> dec = base::parse_float_text(fields[columns->dec]);
    if (!ra || !dec) return row;
    row.ra = std::fmod(*ra, 360.0);
    if (row.ra < 0) row.ra += 360.0;
    row.dec = *dec;
    row.positioned = true;
    return row;
}

// The data lines of one answer, its first line being its header.
struct AnswerRows {
    std::vector<Row> rows;
    std::size_t positioned = 0;
};

std::vector<AnswerRows> read_answers(std::span<const std::string_view> answers,
                                     const std::optional<PositionColumns>& columns) {
    return platform::parallel_map<AnswerRows>(answers.size(), 1, [&](std::size_t i) {
        AnswerRows read;
        std::vector<std::string_view> fields;
        TextLines lines(answers[i]);
        if (!lines.next()) return read;
        while (const std::optional<std::string_view> line = lines.next()) {
            if (is_blank_line(*line)) continue;
            read.rows.push_back(read_row(*line, columns, fields));
            read.positioned += read.rows.back().positioned ? 1 : 0;
        }
        return read;
    });
}

// A position filed under its cell; trivial, so that arrays of entries start unwritten.
struct Entry {
    std::int32_t dec_cell, ra_cell;
    std::uint32_t row;
    double ra, dec;
};

constexpr unsigned digit_bits = 11;
constexpr std::size_t digit_values = std::size_t{1} << digit_bits;

// Sorts by (dec cell, RA cell) in stable radix passes on the pool. Entries arrive in row order,
// so those of one cell keep it; the chunks depend on the count alone.
void sort_entries(std::unique_ptr<Entry[]>& entries, std::size_t count) {
    if (count < 2) return;
    const std::size_t chunks = std::clamp<std::size_t>(count / 65536, 1, 64);
    const auto chunk_begin = [&](std::size_t chunk) { return count * chunk / chunks; };
    struct CellBounds {
        std::int32_t dec_min, dec_max, ra_min, ra_max;
    };
    const std::vector<CellBounds> chunk_bounds = platform::parallel_map<CellBounds>(chunks, 1, [&](std::size_t c) {
        CellBounds bounds{entries[chunk_begin(c)].dec_cell, entries[chunk_begin(c)].dec_cell,
                          entries[chunk_begin(c)].ra_cell, entries[chunk_begin(c)].ra_cell};
        for (std::size_t at = chunk_begin(c); at < chunk_begin(c + 1); ++at) {
            bounds.dec_min = std::min(bounds.dec_min, entries[at].dec_cell);
            bounds.dec_max = std::max(bounds.dec_max, entries[at].dec_cell);
            bounds.ra_min = std::min(bounds.ra_min, entries[at].ra_cell);
            bounds.ra_max = std::max(bounds.ra_max, entries[at].ra_cell);
        }
        return bounds;
    });
    CellBounds bounds = chunk_bounds.front();
    for (const CellBounds& chunk : chunk_bounds) {
        bounds.dec_min = std::min(bounds.dec_min, chunk.dec_min);
        bounds.dec_max = std::max(bounds.dec_max, chunk.dec_max);
        bounds.ra_min = std::min(bounds.ra_min, chunk.ra_min);
        bounds.ra_max = std::max(bounds.ra_max, chunk.ra_max);
    }
    // RA cells are below 2^22, so the key of a 32-bit declination span fits in 54 bits.
    const std::uint64_t ra_span = static_cast<std::uint64_t>(std::int64_t{bounds.ra_max} - bounds.ra_min) + 1;
    const auto key = [&](const Entry& entry) {
        return static_cast<std::uint64_t>(std::int64_t{entry.dec_cell} - bounds.dec_min) * ra_span +
               static_cast<std::uint64_t>(std::int64_t{entry.ra_cell} - bounds.ra_min);
    };
    const std::uint64_t top = static_cast<std::uint64_t>(std::int64_t{bounds.dec_max} - bounds.dec_min) * ra_span +
                              (ra_span - 1);
    const unsigned passes = (static_cast<unsigned>(std::bit_width(top)) + digit_bits - 1) / digit_bits;

    auto spare = std::make_unique_for_overwrite<Entry[]>(count);
    platform::advise_huge_pages(spare.get(), count * sizeof(Entry));
    std::vector<std::size_t> places(chunks * digit_values);  // per chunk and digit
    for (unsigned pass = 0; pass < passes; ++pass) {
        const unsigned shift = pass * digit_bits;
        const auto digit = [&](const Entry& entry) { return (key(entry) >> shift) & (digit_values - 1); };
        platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t c = begin; c < end; ++c) {
                std::size_t* counts = places.data() + c * digit_values;
                std::fill(counts, counts + digit_values, 0);
                for (std::size_t at = chunk_begin(c); at < chunk_begin(c + 1); ++at) ++counts[digit(entries[at])];
            }
        });
        // Places in (digit, chunk) order, the order a stable pass writes in.
        std::size_t next = 0;
        for (std::size_t d = 0; d < digit_values; ++d)
            for (std::size_t c = 0; c < chunks; ++c) next += std::exchange(places[c * digit_values + d], next);
        platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t c = begin; c < end; ++c) {
                std::size_t* place = places.data() + c * digit_values;
                for (std::size_t at = chunk_begin(c); at < chunk_begin(c + 1); ++at)
                    spare[place[digit(entries[at])]++] = entries[at];
            }
        });
        entries.swap(spare);
    }
}

// The positions sorted by cell, with the start of each declination row. Away from the equator
// the tolerance spans 1 / cos(dec) times as much RA; where that covers more than a few cells
// (near a pole, all of them), whole declination rows are searched instead.
class PositionGrid {
public:
    explicit PositionGrid(const std::vector<AnswerRows>& answers) {
        std::vector<std::size_t> row_starts(answers.size() + 1), entry_starts(answers.size() + 1);
        for (std::size_t a = 0; a < answers.size(); ++a) {
            row_starts[a + 1] = row_starts[a] + answers[a].rows.size();
            entry_starts[a + 1] = entry_starts[a] + answers[a].positioned;
        }
        count_ = entry_starts.back();
        entries_ = std::make_unique_for_overwrite<Entry[]>(count_);
        platform::advise_huge_pages(entries_.get(), count_ * sizeof(Entry));
        platform::parallel_for(answers.size(), 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t a = begin; a < end; ++a) {
                Entry* entry = entries_.get() + entry_starts[a];
                const std::vector<Row>& rows = answers[a].rows;
                for (std::size_t i = 0; i < rows.size(); ++i)
                    if (rows[i].positioned)
                        *entry++ = {cell_of(rows[i].dec), wrapped_ra_cell(cell_of(rows[i].ra)),
                                    static_cast<std::uint32_t>(row_starts[a] + i), rows[i].ra, rows[i].dec};
            }
        });
        sort_entries(entries_, count_);
        for (std::size_t at = 0; at < count_; ++at)
            if (at == 0 || entries_[at].dec_cell != entries_[at - 1].dec_cell) {
                row_cells_.push_back(entries_[at].dec_cell);
                row_starts_.push_back(at);
            }
        row_starts_.push_back(count_);
    }

    std::span<const Entry> entries() const { return {entries_.get(), count_}; }

    // Appends to `found` the pairs of the entry's row and each earlier row within the tolerance.
    void earlier_neighbours(const Entry& entry, std::vector<std::pair<std::uint32_t, std::uint32_t>>& found) const {
        const double ra = entry.ra, dec = entry.dec;
        const std::uint32_t index = entry.row;
        const double cos_dec = std::cos(dec * 0.017453292519943295);
        const auto near = [&](const Entry& kept) {
            const double gap = std::abs(ra - kept.ra);
            const double d_ra = std::min(gap, 360.0 - gap) * cos_dec;
            const double d_dec = dec - kept.dec;
            // hypot is at least either leg, so most candidates are settled without it.
            if (!(std::abs(d_ra) < tolerance_deg && std::abs(d_dec) < tolerance_deg)) return false;
            return std::hypot(d_ra, d_dec) < tolerance_deg;
        };
        const Entry* const all = entries_.get();
        const std::int64_t dec_first = cell_of(dec - tolerance_deg), dec_last = cell_of(dec + tolerance_deg);
        const double half_width = tolerance_deg / std::abs(cos_dec);
        const double ra_first = std::floor((ra - half_width) / cell_deg);
        const double ra_last = std::floor((ra + half_width) / cell_deg);
        const bool by_cells = ra_last - ra_first <= max_probed_ra_cells;
        for (std::int64_t wide_dec_cell = dec_first; wide_dec_cell <= dec_last; ++wide_dec_cell) {
            const auto found_row = std::lower_bound(row_cells_.begin(), row_cells_.end(), wide_dec_cell);
            if (found_row == row_cells_.end() || *found_row != wide_dec_cell) continue;
            const std::size_t row_at = static_cast<std::size_t>(found_row - row_cells_.begin());
            const Entry* const row_begin = all + row_starts_[row_at];
            const Entry* const row_end = all + row_starts_[row_at + 1];
            if (!by_cells) {
                for (const Entry* at = row_begin; at != row_end; ++at)
                    if (at->row < index && near(*at)) found.emplace_back(index, at->row);
                continue;
            }
            for (auto ra_cell = static_cast<std::int64_t>(ra_first); ra_cell <= static_cast<std::int64_t>(ra_last);
                 ++ra_cell) {
                const std::int32_t cell = wrapped_ra_cell(ra_cell);
                const Entry* at =
                    std::partition_point(row_begin, row_end, [&](const Entry& other) { return other.ra_cell < cell; });
                // Within a cell entries run in row order, so a scan ends at the row itself.
                for (; at != row_end && at->ra_cell == cell && at->row < index; ++at)
                    if (near(*at)) found.emplace_back(index, at->row);
            }
        }
    }

private:
    std::unique_ptr<Entry[]> entries_;
    std::size_t count_ = 0;
    std::vector<std::int32_t> row_cells_;
    std::vector<std::size_t> row_starts_;
};

// For each row, the earlier rows within the tolerance.
struct Neighbours {
    std::vector<std::uint32_t> starts;  // per row, into `rows`; one more than rows
    std::vector<std::uint32_t> rows;
};

// Queries run in cell order, so that the cells searched are mostly in cache.
Neighbours earlier_neighbours(const std::vector<AnswerRows>& answers, std::size_t row_count) {
    const PositionGrid grid(answers);
    const std::span<const Entry> entries = grid.entries();
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const std::size_t tasks = (entries.size() + rows_per_task - 1) / rows_per_task;
    const std::vector<Pairs> finds = platform::parallel_map<Pairs>(tasks, 1, [&](std::size_t task) {
        Pairs pairs;
        const std::size_t begin = task * rows_per_task, end = std::min(entries.size(), begin + rows_per_task);
        for (std::size_t at = begin; at < end; ++at) grid.earlier_neighbours(entries[at], pairs);
        return pairs;
    });
    Neighbours neighbours;
    neighbours.starts.assign(row_count + 1, 0);
    for (const Pairs& pairs : finds)
        for (const auto& [row, earlier] : pairs) ++neighbours.starts[row + 1];
    for (std::size_t i = 0; i < row_count; ++i) neighbours.starts[i + 1] += neighbours.starts[i];
    neighbours.rows.resize(neighbours.starts.back());
    std::vector<std::uint32_t> filled(neighbours.starts.begin(), neighbours.starts.end() - 1);
    for (const Pairs& pairs : finds)
        for (const auto& [row, earlier] : pairs) neighbours.rows[filled[row]++] = earlier;
    return neighbours;
}

}  // namespace

CsvAnswerMerge::CsvAnswerMerge(std::span<const std::string_view> answers) {
    std::optional<std::string_view> header;
    for (const std::string_view answer : answers)
        if ((header = TextLines(answer).next())) break;
    if (!header) return;
    const std::optional<PositionColumns> columns = position_columns(*header);
    const std::vector<AnswerRows> answer_rows = read_answers(answers, columns);
    std::size_t row_count = 0;
    for (const AnswerRows& answer : answer_rows) row_count += answer.rows.size();
    const Neighbours neighbours = earlier_neighbours(answer_rows, row_count);

    // A positioned row stays unless an earlier kept row is near it; any other unless its text
    // was seen before.
    std::vector<bool> kept(row_count);
    std::unordered_set<std::string_view> seen_rows;
    lines_ = platform::reserved_large_vector<std::string_view>(row_count + 1);
    const auto keep = [&](std::string_view line) {
        lines_.push_back(line);
        size_ += line.size() + 1;
    };
    keep(*header);
    std::size_t index = 0;
    for (const AnswerRows& answer : answer_rows)
        for (const Row& row : answer.rows) {
            if (row.positioned) {
                const auto first = neighbours.rows.begin() + neighbours.starts[index];
                const auto last = neighbours.rows.begin() + neighbours.starts[index + 1];
                kept[index] = std::none_of(first, last, [&](std::uint32_t earlier) { return kept[earlier]; });
            } else {
                kept[index] = seen_rows.insert(row.line).second;
            }
            if (kept[index++]) keep(row.line);
        }
}

void CsvAnswerMerge::write(char* text) const {
    constexpr std::size_t block_lines = 65536;
    const std::size_t blocks = (lines_.size() + block_lines - 1) / block_lines;
    const auto block_lengths = platform::parallel_map<std::size_t>(blocks, 1, [&](std::size_t block) {
        std::size_t length = 0;
        for (std::size_t i = block * block_lines; i < std::min(lines_.size(), (block + 1) * block_lines); ++i)
            length += lines_[i].size() + 1;
        return length;
    });
    std::vector<std::size_t> block_starts(blocks);
    for (std::size_t block = 1; block < blocks; ++block)
        block_starts[block] = block_starts[block - 1] + block_lengths[block - 1];
    // On the pool: the text is as large as the answers, and its pages are touched first here.
    platform::advise_huge_pages(text, size_);
    platform::parallel_for(blocks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t block = begin; block < end; ++block) {
            char* at = text + block_starts[block];
            for (std::size_t i = block * block_lines; i < std::min(lines_.size(), (block + 1) * block_lines); ++i) {
                at = std::copy(lines_[i].begin(), lines_[i].end(), at);
                *at++ = '\n';
            }
        }
    });
}

std::string merge_csv_answers(std::span<const std::string_view> answers) {
    const CsvAnswerMerge merge(answers);
    std::string text;
    // The size passed to the writer can be the capacity, larger than asked for.
    text.resize_and_overwrite(merge.size(), [&](char* out, std::size_t) {
        merge.write(out);
        return merge.size();
    });
    return text;
}

}  // namespace vantu::sources
