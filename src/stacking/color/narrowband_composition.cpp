/*
 * Turns a narrowband request into a composed image: options and inputs are checked, the used
 * channels prepared, and the pixels filled by the palette's route. Static palettes go through a
 * matrix kernel; Foraxx ones first get a stretch curve per channel and can fail there. Channel
 * order is the link between the steps: H-alpha, OIII, then SII if the palette uses it.
 */
#include "stacking/color/narrowband_composition.hpp"

#include <utility>
#include <vector>

#include "stacking/color/channel_normalization.hpp"
#include "stacking/color/composition_messages.hpp"
#include "stacking/color/composition_pixel_kernels.hpp"
#include "stacking/color/foraxx_blend.hpp"

namespace vantu::stacking {
namespace {

// Without SII the H-alpha channel stands in for it, unread.
base::Buffer<float> compose_static_palette(const CropPlan& plan, const ChannelNormalization& ha,
                                           const ChannelNormalization& oiii, const ChannelNormalization* sii,
                                           const PaletteMatrix& m) {
    base::Buffer<float> rgb = composition_output(plan);
    const ChannelNormalization& s = sii != nullptr ? *sii : ha;
    // One normalized flag covers the whole pass, which holds because the channels are prepared
    // together under one set of options.
    const PalettePass pass{pixel_channel(ha),
                           pixel_channel(oiii),
                           pixel_channel(s),
                           sii != nullptr,
                           m,
                           ha.normalized};
    const auto kernel = composition_pixel_build().palette;
    fill_region_pixels(plan, rgb.span(), [&](std::size_t first, std::size_t count, float* out) {
        kernel(pass, first, count, out);
    });
    return rgb;
}

// Foraxx curves of the used channels, then the blend.
std::expected<base::Buffer<float>, StackError> compose_foraxx_palette(PreparedChannels& prepared,
                                                                      const NarrowbandRequest& request) {
    auto stretched = stretch_foraxx_channels(prepared, request.options.display_referred, request.foraxx_target_median,
                                             request.foraxx_shadows_clip);
    if (!stretched) return std::unexpected(std::move(stretched).error());
    const std::vector<ForaxxChannel>& channels = *stretched;
    // The references inside channels point into prepared, which the caller keeps alive. A null
    // third pointer selects the two-channel blend.
    return compose_foraxx(prepared.plan, channels[0], channels[1], channels.size() > 2 ? &channels[2] : nullptr);
}

}  // namespace

std::expected<ComposedImage, StackError> compose_narrowband(NarrowbandRequest request) {
    const CompositionOptions& options = request.options;
    if (auto valid = validate_composition_options(options); !valid) return std::unexpected(std::move(valid).error());
    const PaletteDescription& palette = palette_description(request.palette);
    if (palette.uses_sii && !request.sii)
        return std::unexpected(StackError::color_composition(composition_messages::sii_required(palette.display_name)));

    // Positions here become indices into prepared->channels, and request.measured must follow the
    // same order. The matrix columns differ (SII, H-alpha, OIII), so indices must not be mixed up
    // with columns.
    std::vector<NamedChannel> inputs{{"H-alpha", request.ha}, {"OIII", request.oiii}};
    if (palette.uses_sii) inputs.push_back({"SII", *request.sii});
    if (auto checked = check_composition_inputs(inputs); !checked) return std::unexpected(std::move(checked).error());
    auto prepared = prepare_composition_channels(inputs, options, std::move(request.measured));
    if (!prepared) return std::unexpected(std::move(prepared).error());
    const std::vector<ChannelNormalization>& channels = prepared->channels;

    if (!palette.foraxx) {
        base::Buffer<float> rgb = compose_static_palette(prepared->plan, channels[0], channels[1],
                                                        palette.uses_sii ? &channels[2] : nullptr, palette.matrix);
        // The plan is moved only after the fill has read it. Mixing adds no stretch, so the
        // display-referred flag passes through unchanged.
        return build_composed_image(std::move(prepared->plan), std::move(rgb), options.display_referred);
    }
    auto rgb = compose_foraxx_palette(*prepared, request);
    if (!rgb) return std::unexpected(std::move(rgb).error());
    // Foraxx output counts as display-referred even from unstretched inputs, because its channels
    // were stretched on the way.
    return build_composed_image(std::move(prepared->plan), std::move(*rgb), true);
}

}  // namespace vantu::stacking
