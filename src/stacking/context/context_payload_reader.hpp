#pragma once

// The decompressed payload of a context as its reader takes it: little-endian words, buffers
// of 4-byte values and length-prefixed sections. A buffer grows as its bytes arrive, never
// more than max(1 MiB, what has arrived of the payload) ahead of them, whatever count was
// claimed: the reference image doubles as it arrives, and the buffers of its size after it
// are allocated once.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/byte_source.hpp"
#include "platform/huge_pages.hpp"
#include "stacking/context/context_file_format.hpp"

namespace vantu::stacking {

static_assert(std::endian::native == std::endian::little, "context buffers are read in place");

// Why a read stopped: the data ended, or the source failed with a text.
struct PayloadFault {
    bool ended = false;
    std::string text;
};

class ContextPayloadReader {
public:
    explicit ContextPayloadReader(base::ByteSource& source) : source_(source) {}

    std::expected<std::uint64_t, PayloadFault> u64() {
        std::vector<std::uint64_t> word;
        if (auto read = fill(word, 1); !read) return std::unexpected(std::move(read).error());
        return word[0];
    }

    // `count` values of 4 or 8 bytes, or bytes.
    template <class T>
    std::expected<std::vector<T>, PayloadFault> values(std::uint64_t count) {
        std::vector<T> out;
        if (auto read = fill(out, count); !read) return std::unexpected(std::move(read).error());
        return out;
    }

    // True when one more byte arrives.
    std::expected<bool, std::string> has_more() {
        std::byte probe;
        auto count = source_.read({&probe, 1});
        if (!count) return std::unexpected(std::move(count).error());
        return *count != 0;
    }

private:
    template <class T>
    std::expected<void, PayloadFault> fill(std::vector<T>& out, std::uint64_t count) {
        while (out.size() < count) {
            const std::size_t size = out.size();
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - size, context_block_samples));
            if (size + want > out.capacity()) grow(out, count);
            out.resize(size + want);
            auto* at = reinterpret_cast<std::byte*>(out.data() + size);
            std::size_t left = want * sizeof(T);
            while (left != 0) {
                auto got = source_.read({at, left});
                if (!got) return std::unexpected(PayloadFault{false, std::move(got).error()});
                if (*got == 0) return std::unexpected(PayloadFault{true, "unexpected end of data"});
                at += *got;
                left -= *got;
                arrived_ += *got;
            }
        }
        return {};
    }

    // Moves `out` into a buffer with room for what may come next, its pages mapped on the
    // pool, so that decompressing into it meets no page faults.
    template <class T>
    void grow(std::vector<T>& out, std::uint64_t count) {
        constexpr std::uint64_t growth_floor = std::uint64_t{1} << 20;
        const std::uint64_t ahead = std::max(growth_floor, arrived_) / sizeof(T);
        const auto capacity = static_cast<std::size_t>(std::min<std::uint64_t>(count, out.size() + ahead));
        std::vector<T> grown = platform::reserved_large_vector<T>(capacity);
        grown.insert(grown.end(), out.begin(), out.end());
        out = std::move(grown);
    }

    std::uint64_t arrived_ = 0;
    base::ByteSource& source_;
};

}  // namespace vantu::stacking
