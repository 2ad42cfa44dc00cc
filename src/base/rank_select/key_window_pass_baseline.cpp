// Baseline build of the rank selection's steps: one sample at a time.
#include "base/rank_select/key_window_pass.hpp"

namespace vantu::base::baseline_target {
namespace {

template <class Sample>
KeyWindowTally key_window_pass(const Sample* from, std::size_t count, std::int32_t low, std::int32_t high,
                               std::int32_t* inside) {
    KeyWindowTally tally;
    tally_key_window(from, count, low, high, inside, tally);
    return tally;
}

}  // namespace

const KeyWindowKernels key_window_kernel_table{&key_window_pass<float>, &key_window_pass<std::int32_t>,
                                               &rank_keys_one_by_one};

}  // namespace vantu::base::baseline_target
