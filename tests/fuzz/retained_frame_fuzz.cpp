// libFuzzer target: the bytes as a retained-frame store's "frame-0.f32" and "frame-0.samples",
// read back whole, as samples and as bands of a 4 x 3 x 1 stack. A frame read back holds
// exactly its header's sample count. Built by `make fuzz` only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "stacking/normalization/normalization_map.hpp"
#include "stacking/replay/retained_band_source.hpp"
#include "stacking/replay/retained_frame_reader.hpp"
#include "stacking/replay/retained_frame_store.hpp"

using namespace vantu::stacking;

namespace {

RetainedFrameStore& store() {
    static auto made = make_reintegration_scratch_dir(std::nullopt, 1, build_background_sample_layout(4, 3, 1, 2));
    if (!made) std::abort();
    static const bool kept = [] {
        (*made)->retain_admitted_frame(0, *new_stack_image(4, 3, 1, vantu::base::filled_buffer(12, 0.0f)),
                                       std::vector<float>((*made)->sample_layout()->total_samples()), false);
        return true;
    }();
    (void)kept;
    return **made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RetainedFrameStore& kept = store();
    for (const auto& path : {kept.frame_path(0), kept.samples_path(0)})
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    vantu::base::Buffer<float> buffer;
    if (const auto image = read_retained_frame(kept.frame_path(0), buffer))
        if (image->samples().size() != image->width() * image->height() * image->channels() ||
            size != 24 + 4 * image->samples().size())
            std::abort();
    if (const auto samples = read_retained_samples(kept, 0))
        if (samples->size() != kept.sample_layout()->total_samples()) std::abort();
    NormalizationMap identity =
        identity_normalization_map(*new_stack_image(4, 3, 1, vantu::base::filled_buffer(12, 0.0f)));
    RetainedBandSource bands(kept, {4, 3, 1}, {0}, {identity});
    for (std::size_t first = 0; first < 4; ++first) {
        std::vector<float> rows(8);
        if (bands.read_rows(0, first, rows) && first > 1) std::abort();
    }
    return 0;
}
