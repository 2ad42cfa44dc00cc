#pragma once

// What the integration passes did with each sample of one frame on the reference grid:
// 2 bits per sample (samples indexed like a StackImage), 32 samples per 64-bit word.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantu::stacking {

enum class SampleOutcome : std::uint8_t {
    NoData = 0,      // the sample was not finite; nothing was integrated
    Rejected = 1,    // the rejection test refused it
    Integrated = 2,
};

class SampleOutcomeCodes {
public:
    SampleOutcomeCodes() = default;
    // `count` codes, all NoData.
    explicit SampleOutcomeCodes(std::size_t count) : words_((count + 31) / 32, 0), count_(count) {}
    // Takes over packed words of `count` codes.
    SampleOutcomeCodes(std::vector<std::uint64_t> words, std::size_t count) : words_(std::move(words)), count_(count) {
        if (words_.size() != (count + 31) / 32) throw std::logic_error("sample outcome words do not match the count");
    }

    std::size_t count() const { return count_; }
    const std::vector<std::uint64_t>& words() const { return words_; }

    // Codes are OR-ed in, so passes may mark a sample more than once.
    void mark(std::size_t sample, SampleOutcome outcome) {
        check(sample);
        words_[sample / 32] |= static_cast<std::uint64_t>(outcome) << shift(sample);
    }

    std::uint8_t code(std::size_t sample) const {
        check(sample);
        return static_cast<std::uint8_t>((words_[sample / 32] >> shift(sample)) & 3u);
    }

private:
    static unsigned shift(std::size_t sample) { return static_cast<unsigned>(2 * (sample % 32)); }
    void check(std::size_t sample) const {
        if (sample >= count_) throw std::out_of_range("sample outcome index beyond the record");
    }

    std::vector<std::uint64_t> words_;
    std::size_t count_ = 0;
};

}  // namespace vantu::stacking
