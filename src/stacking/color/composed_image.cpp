#include "stacking/color/composed_image.hpp"

#include "platform/huge_pages.hpp"

namespace vantu::stacking {

std::vector<float> zeroed_composition_output(const CropPlan& plan) {
    return platform::zeroed_large_vector<float>(plan.pixel_count() * 3);
}

std::expected<ComposedImage, StackError> build_composed_image(CropPlan plan, std::vector<float> samples,
                                                              bool display_referred) {
    auto image = new_stack_image(plan.region.width, plan.region.height, 3, std::move(samples));
    if (!image) return std::unexpected(std::move(image).error());
    return ComposedImage{std::move(plan), std::move(*image), display_referred};
}

}  // namespace vantu::stacking
