/*
 * Chooses among the builds of the row filter for the running processor and decides which filter
 * types an image size allows.
 */
#include "image_io/png_write/png_row_filter.hpp"
#include "platform/processor/kernel_builds.hpp"

namespace vantu::image_io {

namespace {

// Order matters: best_png_row_filter takes the first runnable entry, so faster builds stand before
// the baseline.
constexpr platform::TargetBuild<PngRowFilterBuild> kBuilds[] = {
    {platform::CpuTarget::avx2, {"avx2", avx2::filter_png_row}},
    {platform::CpuTarget::baseline, {"baseline", baseline::filter_png_row}},
};

FilterPngRow best_png_row_filter() { return runnable_png_row_filter_builds().front().kernel; }

}  // namespace

std::span<const PngRowFilterBuild> runnable_png_row_filter_builds() {
    // Built once, so the returned span stays valid for later callers.
    static const std::vector<PngRowFilterBuild> runnable = platform::runnable_builds(kBuilds);
    return runnable;
}

// A 1 x 5 image keeps None and Up (0x05), a 5 x 1 image None and Sub (0x03), and a single pixel
// only None (0x01).
PngFilterSet png_filters_for(std::uint32_t width, std::uint32_t height) {
    constexpr PngFilterSet sub = 1u << 1, up = 1u << 2, average = 1u << 3, paeth = 1u << 4;
    PngFilterSet filters = every_png_filter;
    if (height == 1) filters &= ~(up | average | paeth);
    if (width == 1) filters &= ~(sub | average | paeth);
    return filters;
}

void filter_png_row(const std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, PngFilterSet allowed,
                    std::uint8_t* out) {
    platform::KernelSlot<best_png_row_filter>::call(row, previous, bytes, allowed, out);
}

}  // namespace vantu::image_io
