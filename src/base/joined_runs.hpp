#pragma once

// Results gathered in runs, one a piece of work, joined in order into one vector.

#include <iterator>
#include <vector>

namespace vantu::base {

template <class Value>
std::vector<Value> joined_runs(std::vector<std::vector<Value>> runs) {
    std::size_t count = 0;
    for (const std::vector<Value>& run : runs) count += run.size();
    std::vector<Value> values;
    values.reserve(count);
    for (std::vector<Value>& run : runs)
        values.insert(values.end(), std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
    return values;
}

}  // namespace vantu::base
