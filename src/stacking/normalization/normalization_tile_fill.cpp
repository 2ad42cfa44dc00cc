#include "stacking/normalization/normalization_tile_fill.hpp"

#include <algorithm>
#include <vector>

namespace vantu::stacking {
namespace {

class ChannelTiles {
public:
    ChannelTiles(std::span<TileEntry> entries, std::uint64_t tiles_x, std::uint64_t tiles_y, std::uint64_t channels,
                 std::uint64_t channel)
        : entries_(entries), tiles_x_(tiles_x), tiles_y_(tiles_y), channels_(channels), channel_(channel) {}

    std::uint64_t count() const { return tiles_x_ * tiles_y_; }
    TileEntry& at(std::uint64_t tile) { return entries_[tile * channels_ + channel_]; }

    std::vector<TileEntry> snapshot() {
        std::vector<TileEntry> copy(count());
        for (std::uint64_t t = 0; t < count(); ++t) copy[t] = at(t);
        return copy;
    }

    // Mean of the valid snapshot values around `tile`, summed in 64 bits row by row.
    TileEntry neighbourhood_mean(const std::vector<TileEntry>& snapshot, std::uint64_t tile) const {
        const std::uint64_t tx = tile % tiles_x_, ty = tile / tiles_x_;
        double sum = 0.0;
        std::uint64_t valid = 0;
        for (std::uint64_t y = ty == 0 ? 0 : ty - 1; y <= std::min(ty + 1, tiles_y_ - 1); ++y) {
            for (std::uint64_t x = tx == 0 ? 0 : tx - 1; x <= std::min(tx + 1, tiles_x_ - 1); ++x) {
                if (const TileEntry& entry = snapshot[y * tiles_x_ + x]) {
                    sum += double(*entry);
                    ++valid;
                }
            }
        }
        if (valid == 0) return std::nullopt;
        return float(sum / double(valid));
    }

private:
    std::span<TileEntry> entries_;
    std::uint64_t tiles_x_, tiles_y_, channels_, channel_;
};

}  // namespace

void fill_invalid_normalization_tiles(std::span<TileEntry> entries, std::uint64_t tiles_x, std::uint64_t tiles_y,
                                      std::uint64_t channels, std::uint64_t channel, float fallback) {
    ChannelTiles tiles(entries, tiles_x, tiles_y, channels, channel);
    bool any_valid = false;
    for (std::uint64_t t = 0; t < tiles.count(); ++t) any_valid = any_valid || tiles.at(t).has_value();
    if (!any_valid) {
        for (std::uint64_t t = 0; t < tiles.count(); ++t) tiles.at(t) = fallback;
        return;
    }
    // Each round fills at least the invalid neighbours of a valid tile, so the grid fills.
    for (bool missing = true; missing;) {
        missing = false;
        const std::vector<TileEntry> snapshot = tiles.snapshot();
        for (std::uint64_t t = 0; t < tiles.count(); ++t) {
            if (snapshot[t]) continue;
            tiles.at(t) = tiles.neighbourhood_mean(snapshot, t);
            missing = missing || !tiles.at(t).has_value();
        }
    }
}

void fill_missing_normalization_tiles(std::span<TileEntry> entries, std::uint64_t tiles_x, std::uint64_t tiles_y,
                                      std::uint64_t channels, std::uint64_t channel, float fallback) {
    fill_invalid_normalization_tiles(entries, tiles_x, tiles_y, channels, channel, fallback);
    ChannelTiles tiles(entries, tiles_x, tiles_y, channels, channel);
    const std::vector<TileEntry> snapshot = tiles.snapshot();
    for (std::uint64_t t = 0; t < tiles.count(); ++t) tiles.at(t) = tiles.neighbourhood_mean(snapshot, t);
}

}  // namespace vantu::stacking
