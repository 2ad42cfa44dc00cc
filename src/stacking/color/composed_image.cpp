#include "stacking/color/composed_image.hpp"

#include <new>
#include <optional>
#include <utility>

#include "stacking/stack_image.hpp"

namespace vantu::stacking {

base::Buffer<float> composition_output(const CropPlan& plan) {
    // A fresh block is faulted in a huge page a task: the pass's chunks are smaller, and workers
    // meeting in one missing huge page would each clear it.
    std::optional<base::Buffer<float>> rgb = base::Buffer<float>::allocate_faulted(plan.pixel_count() * 3);
    if (!rgb) throw std::bad_alloc();
    return std::move(*rgb);
}

std::expected<ComposedImage, StackError> build_composed_image(CropPlan plan, base::Buffer<float> rgb,
                                                              bool display_referred) {
    auto shape = check_stack_image_shape(plan.region.width, plan.region.height, 3, rgb.size());
    if (!shape) return std::unexpected(std::move(shape).error());
    return ComposedImage{std::move(plan), std::move(rgb), display_referred};
}

}  // namespace vantu::stacking
