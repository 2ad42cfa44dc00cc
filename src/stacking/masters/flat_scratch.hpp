#pragma once

// The scratch file through which flats are integrated: each prepared flat is appended as raw
// little-endian 32-bit floats, input k at bytes [4kS, 4(k + 1)S). The file lives in the
// system's temporary folder as "vantu-flat-" and six random characters, readable by its owner
// only, and is removed when the object goes, however the build ends.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "base/progress.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

class FlatScratch {
public:
    static std::expected<FlatScratch, StackError> create();

    FlatScratch(FlatScratch&& other) noexcept;
    FlatScratch& operator=(FlatScratch&&) = delete;
    FlatScratch(const FlatScratch&) = delete;
    FlatScratch& operator=(const FlatScratch&) = delete;
    ~FlatScratch();

    // Appends one input, asking the poll before every chunk of 1048576 samples.
    std::expected<void, StackError> append(std::span<const float> samples, base::CancelPoll* cancel);

    // Reads `values.size()` samples of input `input` from sample `first` on; safe from several
    // threads at once.
    std::expected<void, StackError> read(std::uint64_t input, std::uint64_t first, std::span<float> values) const;

    std::uint64_t samples_per_input() const { return samples_per_input_; }
    std::uint64_t inputs() const { return inputs_; }
    const std::filesystem::path& path() const { return path_; }

private:
    FlatScratch(int descriptor, std::filesystem::path path) : descriptor_(descriptor), path_(std::move(path)) {}
    StackError storage_error(std::string_view text) const;

    int descriptor_ = -1;
    std::filesystem::path path_;
    std::uint64_t samples_per_input_ = 0;  // S, fixed by the first input
    std::uint64_t inputs_ = 0;             // F
};

// The error of every file operation: "flat master scratch storage: {text} at path \"{path}\"".
StackError flat_scratch_storage_error(std::string_view text, const std::filesystem::path& path);

}  // namespace vantu::stacking
