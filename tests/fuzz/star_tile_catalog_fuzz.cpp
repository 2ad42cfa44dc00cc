// libFuzzer target: any bytes as a star tile file through the opening checks (header, index,
// the length its tiles describe), then cones that every opened file must answer inside its
// map. Built by `make fuzz` only.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/catalog/star_tile_catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantu::core::catalog;
    // The catalog is opened from a file, as the engine does.
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("star-tile-fuzz-" + std::to_string(getpid()) + ".bin");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    const auto catalog = StarTileCatalog::open(path);
    if (!catalog) return 0;
    constexpr double cones[][4] = {{10.0, 20.0, 3.0, 50},    {359.9, -89.5, 2.0, 5}, {0.0, 90.0, 180.0, 20000},
                                   {NAN, 0.0, 1.0, 10},      {5.0, 5.0, NAN, 10},    {INFINITY, -1e300, 1e300, 3},
                                   {200.0, 0.0, 90.0, 1}};
    for (const auto& cone : cones)
        (void)catalog->cone_query(cone[0], cone[1], cone[2], static_cast<std::size_t>(cone[3]));
    return 0;
}
