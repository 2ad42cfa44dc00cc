#pragma once

// Writing one 32-bit float image, gray or RGB, with its FITS cards as a monolithic XISF 1.0
// file: preamble, XML header padded with spaces to a 4096-byte boundary, the image block,
// then each property block of the document on its own 4096-byte boundary.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "base/byte_sink.hpp"
#include "fits/header_card.hpp"
#include "xisf/xisf_header_writer.hpp"
#include "xisf/xisf_write_options.hpp"

namespace vantu::xisf {

// Runs both checks first; nothing reaches the sink unless they and the block encoding pass.
XisfResult<void> write_xisf(base::ByteSink& sink, std::uint64_t width, std::uint64_t height, const XisfPixels& pixels,
                            std::span<const fits::HeaderCard> cards, const XisfWriteOptions& options,
                            const XisfWriteDocument& document);

// "2024-03-05T07:08:09Z": whole seconds in UTC; times before 1970 give the epoch.
std::string format_utc_timestamp(std::chrono::system_clock::time_point time);

// The sample range the Image element states: the given bounds, else the finite minimum and
// maximum; a constant image gives (v, v + 1) in 64-bit arithmetic, no finite sample (0, 1).
std::pair<double, double> xisf_write_bounds(const XisfPixels& pixels, const XisfWriteOptions& options);

}  // namespace vantu::xisf
