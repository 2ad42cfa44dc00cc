#include "stacking/normalization/registered_frame_mapping.hpp"

#include <string>
#include <utility>

#include "stacking/normalization/apply_normalization_map.hpp"

namespace vantu::stacking {
namespace {

std::unexpected<StackError> refuse(std::string_view text) {
    return std::unexpected(StackError::registration(std::string(text)));
}

}  // namespace

std::expected<void, StackError> new_polynomial_warp(RegisteredFrameMapping& mapping,
                                                    std::optional<PolynomialWarp> warp) {
    if (warp && !polynomial_warp_is_valid(*warp)) return refuse(invalid_polynomial_warp_text);
    mapping.warp = std::move(warp);
    return {};
}

std::expected<void, StackError> validate_registered_frame_mapping(const RegisteredFrameMapping& mapping) {
    if (mapping.schema_version != 1)
        return refuse("unsupported registered frame mapping schema version " + std::to_string(mapping.schema_version));
    if (mapping.reference_width == 0 || mapping.reference_height == 0)
        return refuse("registered frame reference dimensions must be non-zero");
    if (!mapping.transform.is_valid()) return refuse(invalid_similarity_text);
    if (mapping.warp && !polynomial_warp_is_valid(*mapping.warp)) return refuse(invalid_polynomial_warp_text);
    if (auto valid = validate_normalization_map(mapping.normalization); !valid) return valid;
    if (mapping.normalization.width != mapping.reference_width ||
        mapping.normalization.height != mapping.reference_height)
        return std::unexpected(
            StackError::normalization("registered frame normalization grid does not match its reference"));
    return {};
}

std::expected<RegisteredFrameMapping, StackError> make_registered_frame_mapping(std::uint64_t reference_width,
                                                                                std::uint64_t reference_height,
                                                                                const SimilarityTransform& transform,
                                                                                NormalizationMap normalization) {
    RegisteredFrameMapping mapping;
    mapping.reference_width = reference_width;
    mapping.reference_height = reference_height;
    mapping.transform = transform;
    mapping.normalization = std::move(normalization);
    if (auto valid = validate_registered_frame_mapping(mapping); !valid) return std::unexpected(valid.error());
    return mapping;
}

std::expected<RegisteredFrameMapping, StackError> build_registered_frame_mapping(const RegisteredFrameMapping& stored,
                                                                                 NormalizationMap normalization) {
    RegisteredFrameMapping mapping;
    mapping.schema_version = stored.schema_version;
    mapping.reference_width = stored.reference_width;
    mapping.reference_height = stored.reference_height;
    mapping.transform = stored.transform;
    mapping.normalization = std::move(normalization);
    if (auto valid = validate_registered_frame_mapping(mapping); !valid) return std::unexpected(valid.error());
    if (stored.warp) {
        if (auto installed = new_polynomial_warp(mapping, clone_polynomial_warp(*stored.warp)); !installed)
            return std::unexpected(installed.error());
    }
    return mapping;
}

std::expected<StackImage, StackError> resample_with_registered_mapping(const RegisteredFrameMapping& mapping,
                                                                       const StackImage& source,
                                                                       const GridRegion& region,
                                                                       const ResamplingMode& mode) {
    if (auto valid = validate_registered_frame_mapping(mapping); !valid) return std::unexpected(valid.error());
    const ResampleTransform transform = mapping.warp ? ResampleTransform(std::cref(*mapping.warp))
                                                     : ResampleTransform(mapping.transform);
    auto image =
        resample_to_reference_grid(source, mapping.reference_width, mapping.reference_height, region, transform, mode);
    if (!image) return image;
    if (auto normalized = normalize_region_to_grid(mapping.normalization, *image, region.x, region.y); !normalized)
        return std::unexpected(normalized.error());
    return image;
}

std::expected<StackImage, StackError> resample_and_normalize_mapped_frame(const RegisteredFrameMapping& mapping,
                                                                          const StackImage& source,
                                                                          const GridRegion& region, bool lanczos) {
    const ResamplingMode mode = lanczos ? ResamplingMode(Lanczos3Sampling{}) : ResamplingMode(BilinearSampling{});
    return resample_with_registered_mapping(mapping, source, region, mode);
}

std::expected<StackImage, StackError> map_frame_to_reference(const StackImage& reference,
                                                             const RegisteredFrameMapping& mapping,
                                                             const StackImage& source, bool lanczos) {
    auto unnormalized = build_registered_frame_mapping(mapping, identity_normalization_map(reference));
    if (!unnormalized) return std::unexpected(unnormalized.error());
    const GridRegion whole{0, 0, unnormalized->reference_width, unnormalized->reference_height};
    return resample_and_normalize_mapped_frame(*unnormalized, source, whole, lanczos);
}

}  // namespace vantu::stacking
