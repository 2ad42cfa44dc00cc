#pragma once

// The nearest-first walk over the history files of one family: nearer query times first, of
// two equally near the later one, of one query time the later download. The first file that
// reads and loads is the answer; the others are passed over without a trace.

#include <algorithm>
#include <cmath>
#include <expected>
#include <optional>
#include <vector>

#include "base/total_order.hpp"
#include "platform/files/whole_file.hpp"
#include "satellites/history/history_result.hpp"
#include "satellites/satellite_error.hpp"

namespace vantu::satellites::history {

// `Entry` has `path`, `query_time` and `retrieved_at`; equal entries keep their order.
template <class Entry>
void order_nearest_first(std::vector<Entry>& entries, double target_time) {
    std::stable_sort(entries.begin(), entries.end(), [target_time](const Entry& a, const Entry& b) {
        using base::total_order_key;
        const auto da = total_order_key(std::fabs(a.query_time - target_time));
        const auto db = total_order_key(std::fabs(b.query_time - target_time));
        if (da != db) return da < db;
        const auto qa = total_order_key(a.query_time), qb = total_order_key(b.query_time);
        if (qa != qb) return qa > qb;
        return total_order_key(a.retrieved_at) > total_order_key(b.retrieved_at);
    });
}

// `load(bytes, entry)` gives an expected<HistoryResult, SatelliteError>. Without a window every
// entry is a candidate; with one, only those whose query time lies within it of the target.
template <class Entry, class Load>
std::optional<HistoryResult> first_loadable_history_file(std::vector<Entry> entries, double target_time,
                                                         std::optional<double> window_s, Load load) {
    order_nearest_first(entries, target_time);
    for (const Entry& entry : entries) {
        if (window_s && !(std::fabs(entry.query_time - target_time) <= *window_s)) continue;
        const auto bytes = platform::read_whole_large_file(entry.path);
        if (!bytes) continue;
        std::expected<HistoryResult, SatelliteError> loaded = load(std::string_view(bytes->data(), bytes->size()), entry);
        if (loaded) return std::move(*loaded);
    }
    return std::nullopt;
}

}  // namespace vantu::satellites::history
