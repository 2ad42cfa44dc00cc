#pragma once

// The detector's background tiles and their robust statistics. Background and threshold are
// constant over a tile; there is no interpolation between tiles.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>


namespace vantu::core {

// Square tiles of side tile_size from the top-left corner; the last column and row of tiles
// may be narrower. Tile index t = ty * across + tx.
struct TileGrid {
    std::size_t width;
    std::size_t height;
    std::size_t tile_size;
    std::size_t across;
    std::size_t down;

    TileGrid(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size);

    std::size_t count() const { return across * down; }
    std::size_t column_begin(std::size_t tx) const { return tx * tile_size; }
    std::size_t column_end(std::size_t tx) const;
    std::size_t row_begin(std::size_t ty) const { return ty * tile_size; }
    std::size_t row_end(std::size_t ty) const;
    // Pixels of the largest tile: the size of a scratch buffer that holds any tile.
    std::size_t largest_tile_area() const;
};

// The tile of a pixel by table, without the two divisions, for the per-pixel reads of the
// region scan.
class TileOfPixel {
public:
    explicit TileOfPixel(const TileGrid& grid);
    std::size_t operator()(std::uint32_t x, std::uint32_t y) const { return first_of_row_[y] + column_[x]; }

private:
    std::vector<std::size_t> first_of_row_;  // ty * across for each image row
    std::vector<std::size_t> column_;        // tx for each image column
};

struct FloatTileStats {
    std::vector<float> backgrounds;  // median of the tile
    std::vector<float> noises;       // MAD x 1.4826, at least 1e-6
};

struct ByteTileStats {
    std::vector<std::uint8_t> backgrounds;  // the sample of rank n / 2
    std::vector<float> noises;              // MAD x 1.4826, at least 2.55e-4 (255 x 1e-6)
};

// Copies row r of tile row ty (`row`, width samples) into its tiles' parts of `scratch` (as
// long as the band): tile tx holds its rows one after another from rows * column_begin(tx).
void scatter_band_row(const float* row, const TileGrid& grid, std::size_t ty, std::size_t r, std::span<float> scratch);

// Measures the tiles of tile row ty, all of whose rows `scratch` holds, into their entries of
// `stats` (sized for every tile). The medians reorder and overwrite `scratch`.
void measure_scattered_band(const TileGrid& grid, std::size_t ty, std::span<float> scratch, FloatTileStats& stats);

// Runs in parallel over the tiles and writes each tile's entry only.
ByteTileStats measure_byte_tiles(std::span<const std::uint8_t> pixels, const TileGrid& grid);

}  // namespace vantu::core
