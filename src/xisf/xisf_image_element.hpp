#pragma once

// An Image element of the header read into everything needed to fetch, decode and label its
// samples, before any of them is read.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fits/fits_card.hpp"
#include "xisf/xisf_block.hpp"
#include "xisf/xisf_element.hpp"
#include "xisf/xisf_image_children.hpp"
#include "xisf/xisf_read_context.hpp"
#include "xisf/xisf_sample_format.hpp"

namespace vantu::xisf {

inline constexpr std::uint64_t kMaxImageSamples = 2'000'000'000;

struct XisfImageHeader {
    std::uint64_t index = 0;  // among the root's Image elements
    std::uint64_t width = 0, height = 0, channels = 0;
    SampleFormat sample_format = SampleFormat::UInt8;
    PixelStorage pixel_storage = PixelStorage::Planar;
    std::string colour_space;                          // "Gray", "RGB" or "CIELab"
    std::optional<std::pair<double, double>> bounds;   // finite, low < high
    std::optional<std::string> id;
    std::optional<std::string> image_type;
    std::optional<std::string> cfa_pattern;            // four bytes
    std::optional<RgbWorkingSpace> working_space;
    std::vector<fits::FitsCard> fits_keywords;
    std::vector<XisfProperty> properties;
    BlockDescriptor data_block;
    AttributeMap attributes;
    std::vector<XisfElement> children;  // References replaced by what they name

    std::uint64_t sample_count() const { return width * height * channels; }
};

XisfResult<XisfImageHeader> read_image_element(const XisfElement& element, std::uint64_t index,
                                               const UidIndex& uids, const XisfReadContext& context);

}  // namespace vantu::xisf
