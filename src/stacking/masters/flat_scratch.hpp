#pragma once

// The scratch storage through which flats are integrated: each prepared flat is appended as
// raw little-endian 32-bit floats in chunks of 1048576 samples, chunk c of every input going to
// file c mod 8, so that the chunks of one input are written side by side (one file's writes
// wait on one lock). The files live in the system's temporary folder as "vantu-flat-" and six
// random characters each, readable by their owner only, and are removed when the object goes,
// however the build ends.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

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

    // Appends one input, asking the poll once for every chunk of 1048576 samples.
    std::expected<void, StackError> append(std::span<const float> samples, base::CancelPoll* cancel);

    // Reads `values.size()` samples of input `input` from sample `first` on; safe from several
    // threads at once.
    std::expected<void, StackError> read(std::uint64_t input, std::uint64_t first, std::span<float> values) const;

    std::uint64_t samples_per_input() const { return samples_per_input_; }
    std::uint64_t inputs() const { return inputs_; }

private:
    FlatScratch() = default;
    std::expected<void, StackError> write_chunk(std::size_t file, std::span<const float> chunk) const;

    std::vector<int> descriptors_;
    std::vector<std::filesystem::path> paths_;
    std::vector<std::uint64_t> samples_per_file_;  // of one input, by file
    std::uint64_t samples_per_input_ = 0;          // S, fixed by the first input
    std::uint64_t inputs_ = 0;                     // F
};

// The error of every file operation: "flat master scratch storage: {text} at path \"{path}\"".
StackError flat_scratch_storage_error(std::string_view text, const std::filesystem::path& path);

}  // namespace vantu::stacking
