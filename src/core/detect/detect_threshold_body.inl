// The threshold row kernel, written once and included by each target's file inside that
// target's namespace, after a `Lanes` helper of the target's vector width:
//   Lanes::width, Lanes::Vector, broadcast, load, store, subtract, and keep_above(t, d),
//   which gives d in the lanes where t < d (ordered: false for NaN) and +0 elsewhere.
// Only element-wise subtractions and comparisons: no fusion, so every target agrees.

void threshold_row_kernel(const float* row, std::size_t row_len, float* out, std::size_t out_len,
                          std::uint32_t tile_size, const float* backgrounds,
                          std::size_t n_backgrounds, const float* noises, std::size_t n_noises,
                          float sigma) {
    const std::size_t len = row_len < out_len ? row_len : out_len;
    const std::size_t tiles = n_backgrounds < n_noises ? n_backgrounds : n_noises;
    for (std::size_t tx = 0, begin = 0; tx < tiles && begin < len; ++tx, begin += tile_size) {
        const std::size_t end = len - begin > tile_size ? begin + tile_size : len;
        const float background = backgrounds[tx];
        const float threshold = sigma * noises[tx];
        const typename Lanes::Vector background_lanes = Lanes::broadcast(background);
        const typename Lanes::Vector threshold_lanes = Lanes::broadcast(threshold);
        std::size_t i = begin;
        for (; end - i >= Lanes::width; i += Lanes::width) {
            const auto d = Lanes::subtract(Lanes::load(row + i), background_lanes);
            Lanes::store(out + i, Lanes::keep_above(threshold_lanes, d));
        }
        for (; i < end; ++i) {
            const float d = row[i] - background;
            out[i] = threshold < d ? d : 0.0f;
        }
    }
}
