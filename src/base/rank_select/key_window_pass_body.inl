// The window pass, written once and included by each vector target's file inside its
// namespace, after a `Lanes` helper of the target's vector width:
//   Lanes::width, Lanes::Vector, Lanes::Split (which lanes lie below and inside the window),
//   broadcast, load(const float*) giving signed order keys, load(const std::int32_t*),
//   split(keys, low, high), below_count(split), keep_largest_below(largest, keys, split),
//   store_inside(to, keys, split) storing the inside lanes at `to` first and returning their
//   count (it may store up to `width` lanes), largest_lane(vector), and for the ranks zero(),
//   count_greater(counts, keys, key) adding 1 to the lanes whose key is greater, and
//   keep_largest_counted(largest, keys, counts, most) keeping the lanes counted at most `most`.

namespace {

template <class Sample>
KeyWindowTally key_window_pass(const Sample* from, std::size_t count, std::int32_t low, std::int32_t high,
                               std::int32_t* inside) {
    const typename Lanes::Vector low_lanes = Lanes::broadcast(low), high_lanes = Lanes::broadcast(high);
    typename Lanes::Vector largest = Lanes::broadcast(INT32_MIN);
    std::size_t below = 0, kept = 0, i = 0;
    for (; count - i >= Lanes::width; i += Lanes::width) {
        const typename Lanes::Vector keys = Lanes::load(from + i);
        const typename Lanes::Split split = Lanes::split(keys, low_lanes, high_lanes);
        below += Lanes::below_count(split);
        largest = Lanes::keep_largest_below(largest, keys, split);
        kept += Lanes::store_inside(inside + kept, keys, split);
    }
    KeyWindowTally tally{below, Lanes::largest_lane(largest), kept};
    tally_key_window(from + i, count - i, low, high, inside, tally);
    return tally;
}

KeyWindowTally float_window_pass(const float* values, std::size_t count, std::int32_t low, std::int32_t high,
                                 std::int32_t* inside) {
    return key_window_pass(values, count, low, high, inside);
}

KeyWindowTally signed_key_window_pass(const std::int32_t* keys, std::size_t count, std::int32_t low,
                                      std::int32_t high, std::int32_t* inside) {
    return key_window_pass(keys, count, low, high, inside);
}

// Every key against every other, the set held in registers.
RankedKeys vector_ranked_keys(const std::int32_t* keys, std::size_t first, std::size_t second) {
    constexpr std::size_t vectors = ranked_set / Lanes::width;
    typename Lanes::Vector lanes[vectors], smaller[vectors];
    for (std::size_t v = 0; v < vectors; ++v) {
        lanes[v] = Lanes::load(keys + v * Lanes::width);
        smaller[v] = Lanes::zero();
    }
    for (std::size_t j = 0; j < ranked_set; ++j) {
        const typename Lanes::Vector key = Lanes::broadcast(keys[j]);
        for (std::size_t v = 0; v < vectors; ++v) smaller[v] = Lanes::count_greater(smaller[v], lanes[v], key);
    }
    const typename Lanes::Vector first_most = Lanes::broadcast(std::int32_t(first));
    const typename Lanes::Vector second_most = Lanes::broadcast(std::int32_t(second));
    typename Lanes::Vector first_largest = Lanes::broadcast(INT32_MIN), second_largest = first_largest;
    for (std::size_t v = 0; v < vectors; ++v) {
        first_largest = Lanes::keep_largest_counted(first_largest, lanes[v], smaller[v], first_most);
        second_largest = Lanes::keep_largest_counted(second_largest, lanes[v], smaller[v], second_most);
    }
    return {Lanes::largest_lane(first_largest), Lanes::largest_lane(second_largest)};
}

}  // namespace

const KeyWindowKernels key_window_kernel_table{&float_window_pass, &signed_key_window_pass, &vector_ranked_keys};
