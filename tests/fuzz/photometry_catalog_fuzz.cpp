// libFuzzer target: any bytes as a "VANTUPH1" photometry catalog through the validation,
// then cones that every validated file must answer inside its bytes. Built by `make fuzz` only.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/catalog/photometry_catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantu::core::catalog;
    const std::span<const std::byte> file = std::as_bytes(std::span(data, size));
    const auto layout = validate_photometry_catalog(file);
    if (!layout) return 0;
    constexpr double cones[][3] = {{10.0, 20.0, 3.0}, {359.9, -89.5, 2.0}, {0.0, 90.0, 180.0},
                                   {NAN, 0.0, 1.0},   {5.0, 5.0, NAN},     {INFINITY, -1e300, 1e300}};
    for (const auto& cone : cones) (void)select_photometry_cone(file, *layout, cone[0], cone[1], cone[2], NAN);
    return 0;
}
