// The entry of a vector build, included after its `wide` and `narrow` kernel bodies: whole groups
// of the wide form, then the rest in narrower groups, so that a short call pays for few spare
// lanes. Both widths give every lane the same bits, and share the resonance integrator's state.

void propagate_minutes(const Sgp4Model& model, const double* minutes, std::size_t count, Sgp4Outputs out) {
    ResonanceWalk walk(model);
    const trig::SineCosine inclination = trig::sine_cosine(model.inclo);
    const std::size_t wide_count = count - count % wide::width;
    wide::propagate_groups(model, inclination, walk, minutes, 0, wide_count, out);
    narrow::propagate_groups(model, inclination, walk, minutes, wide_count, count - wide_count, out);
}
