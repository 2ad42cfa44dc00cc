// libFuzzer target: any bytes as a "star-distances.bin" file through the open checks, then
// cones that every opened file must answer inside its map. Built by `make fuzz` only.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/catalog/star_distance_catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantu::core::catalog;
    // The catalog is opened from a file, as the engine does.
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("star-distances-fuzz-" + std::to_string(getpid()) + ".bin");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    const auto catalog = open_star_distance_catalog(path);
    if (!catalog) return 0;
    constexpr double cones[][3] = {{10.0, 20.0, 3.0}, {359.9, -89.5, 2.0}, {0.0, 90.0, 180.0},
                                   {NAN, 0.0, 1.0},   {5.0, 5.0, NAN},     {INFINITY, -1e300, 1e300}};
    for (const auto& cone : cones) (void)read_star_distance_cone(*catalog, cone[0], cone[1], cone[2]);
    return 0;
}
