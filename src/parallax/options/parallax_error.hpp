#pragma once

// The one error of parallax preparation, filming and writing, and the error of writing a
// video that travels inside it. Each variant's display text is what the user reads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vantu::parallax {

struct VideoError {
    struct Io {
        std::string step;  // "creating", "removing", "waiting for"
        std::filesystem::path path;
        std::string system_error;
    };
    struct FfmpegStart {
        std::string system_error;
    };
    struct FfmpegFailed {
        std::string text;
        // The video it was writing; none when it failed before it was started.
        std::optional<std::filesystem::path> output;
    };
    struct Message {
        std::string text;
    };
    struct FrameSize {
        std::pair<std::uint64_t, std::uint64_t> frame;
        std::pair<std::uint64_t, std::uint64_t> video;
    };
    struct OddSides {
        std::uint64_t width;
        std::uint64_t height;
    };
    struct PngWrite {
        std::filesystem::path path;
        std::string codec_error;
    };
    std::variant<Io, FfmpegStart, FfmpegFailed, Message, FrameSize, OddSides, PngWrite> value;
};

struct ParallaxError {
    struct Message {
        std::string text;
    };
    struct Open {
        std::filesystem::path path;
        std::string message;
    };
    // A data file the caller named that does not exist; the text names it.
    struct MissingFile {
        std::string text;
    };
    struct GaiaQuery {
        std::string text;
    };
    struct NoBackgroundDistance {};
    struct LabelFont {
        std::string text;
    };
    struct Video {
        VideoError error;
    };
    struct Stopped {};
    std::variant<Message, Open, MissingFile, GaiaQuery, NoBackgroundDistance, LabelFont, Video, Stopped> value;

    static ParallaxError message(std::string text) { return {Message{std::move(text)}}; }
    static ParallaxError stopped() { return {Stopped{}}; }
    bool is_message() const { return std::holds_alternative<Message>(value); }
    bool is_missing_file() const { return std::holds_alternative<MissingFile>(value); }
};

std::string video_error_text(const VideoError& error);
std::string parallax_error_text(const ParallaxError& error);

}  // namespace vantu::parallax
