#pragma once

// The scene's dust layer: a caller's opacity map resampled onto dust cells, or the star-count
// map refined on 16-pixel cells by the starless light, and its bilinear sampling.

#include <cstddef>
#include <memory>
#include <vector>

#include "parallax/dust/star_count_dust.hpp"
#include "parallax/light/light_image.hpp"
#include "parallax/options/parallax_options.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// `width` × `height` is the image's size; the map must not be empty.
DustLayer dust_layer_from_map(const DustMap& map, std::size_t width, std::size_t height);

// The starless light's mean over the fine cells the star-count map is refined on, taken
// before the star scene takes over the starless light.
struct FineDustCells {
    std::vector<float> light;  // cols × rows, row-major
    std::size_t width = 0;
    std::size_t height = 0;
    double cell = 0.0;
    std::size_t cols = 1;
    std::size_t rows = 1;
};
FineDustCells fine_dust_cells(const LightImage& starless, const DustLayer& coarse);

// `coarse` is the star-count map, `stars` the stars behind the background and `planes` the
// transmission maps of the dimming planes nearer than it.
std::shared_ptr<const DustLayer> build_dust_layer(const FineDustCells& cells, const std::vector<StarPosition>& stars,
                                                  const std::vector<const PlaneTransmission*>& planes,
                                                  const DustLayer& coarse);

// The mean of (red + green + blue) / 3 over every cell of edge `cell`, row-major.
std::vector<float> cell_light_grid(const LightImage& starless, std::size_t cols, std::size_t rows, double cell);

// Raises each cell's transmission by the largest opacity a plane already has over it.
void lift_dust_under_planes(std::vector<float>& values, std::size_t cols, std::size_t rows, double cell,
                            std::size_t width, std::size_t height,
                            const std::vector<const PlaneTransmission*>& planes);

// Bilinear between cell centres, flat beyond the outermost ones.
float sample_dust_transmission(const DustLayer& layer, double x, double y);

}  // namespace vantu::parallax
