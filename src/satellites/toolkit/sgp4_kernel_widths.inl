// The entry of a vector build, included after its `wide` and `narrow` kernel bodies: groups of the
// wide form, and an end that one narrow group holds in that narrower form, so that a short call
// pays for few spare lanes. Both widths give every lane the same bits and share the resonance
// integrator's state.

void propagate_since_epoch(const Sgp4Model& model, const std::int64_t* since_epoch_us, std::size_t count,
                           Sgp4Outputs out) {
    ResonanceWalk walk(model);
    const std::size_t end = count % wide::width;
    const std::size_t wide_count = end > narrow::width ? count : count - end;
    wide::propagate_groups(model, walk, since_epoch_us, 0, wide_count, out);
    narrow::propagate_groups(model, walk, since_epoch_us, wide_count, count - wide_count, out);
}
