/*
 * Turns each kind of parallax or video error into the text the user reads. Both functions visit
 * the error's variant with a set of lambdas, one for each alternative, and a video error held
 * inside a parallax error gets its text from the video function with nothing added. There is no
 * catch-all lambda, so a new alternative does not compile until it has a text.
 */
#include "parallax/options/parallax_error.hpp"

#include <string>

#include "base/path_display.hpp"
#include "base/restrict_false_positive.hpp"

namespace vantu::parallax {
namespace {

// Inherits from all the lambdas and brings their call operators into one overload set, from which
// std::visit picks by the alternative's type. Without the using line the call would be ambiguous
// between the bases.
template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

std::string size_pair(const std::pair<std::uint64_t, std::uint64_t>& size) {
    VANTU_NO_FALSE_RESTRICT_WARNING(return "(" + std::to_string(size.first) + ", " + std::to_string(size.second) + ")";)
}

}  // namespace

std::string video_error_text(const VideoError& error) {
    return std::visit(
        Overloaded{
            [](const VideoError::Io& e) {
                return e.step + " " + base::display_path(e.path) + ": " + e.system_error;
            },
            [](const VideoError::FfmpegStart& e) { return "ffmpeg could not start: " + e.system_error; },
            [](const VideoError::FfmpegFailed& e) {
                // Without an output path there is no file to name, so the shorter text is used.
                if (!e.output) return "ffmpeg failed: " + e.text;
                return "ffmpeg failed to write " + base::display_path(*e.output) + ": " + e.text;
            },
            [](const VideoError::Message& e) { return e.text; },
            [](const VideoError::FrameSize& e) {
                return "a frame is " + size_pair(e.frame) + ", not the video's " + size_pair(e.video);
            },
            [](const VideoError::OddSides& e) {
                return "frames for H.264 need even sides; got " + std::to_string(e.width) + "x" + std::to_string(e.height);
            },
            [](const VideoError::PngWrite& e) {
                return "could not write PNG frame " + base::display_path(e.path) + ": " + e.codec_error;
            },
        },
        error.value);
}

std::string parallax_error_text(const ParallaxError& error) {
    return std::visit(
        Overloaded{
            [](const ParallaxError::Message& e) { return e.text; },
            [](const ParallaxError::Open& e) {
                return "failed to open " + base::display_path(e.path) + ": " + e.message;
            },
            [](const ParallaxError::MissingFile& e) { return e.text; },
            [](const ParallaxError::GaiaQuery& e) { return "Gaia archive query failed: " + e.text; },
            [](const ParallaxError::NoBackgroundDistance&) {
                // The explicit std::string is needed because std::visit requires every lambda to
                // return the same type, and a bare literal would give a const char*.
                return std::string(
                    "no catalogued object or Gaia distances near the focus point to place the background at; "
                    "give its distance");
            },
            [](const ParallaxError::LabelFont& e) { return "the labels' font: " + e.text; },
            [](const ParallaxError::Video& e) { return video_error_text(e.error); },
            [](const ParallaxError::Stopped&) { return std::string("stopped before finishing"); },
        },
        error.value);
}

}  // namespace vantu::parallax
