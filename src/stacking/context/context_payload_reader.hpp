#pragma once

// The decompressed payload of a context as its reader takes it: little-endian words, buffers
// of 4-byte values and length-prefixed sections. A buffer grows as its bytes arrive, never
// more than max(1 MiB, what has arrived of the payload) ahead of them, whatever count was
// claimed: the reference image doubles as it arrives, and the buffers of its size after it
// are allocated once. A buffer announced ahead is allocated and its pages mapped on a pool
// job, within the same bound, while the buffers before it are decompressed.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/byte_source.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/threads/pool_scope.hpp"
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
    ContextPayloadReader(const ContextPayloadReader&) = delete;
    ContextPayloadReader& operator=(const ContextPayloadReader&) = delete;

    // Adds the buffer of a coming values<T>(count) call after those already announced, so that
    // each is prepared while the ones before it arrive; a call that does not match the first
    // announced buffer reads as if nothing had been announced.
    template <class T>
    void announce(std::uint64_t count) {
        static_assert(announceable<T>);
        announced_.push_back(Prepared<T>{count});
        start_preparing(0);
    }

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
    static constexpr bool announceable = std::is_same_v<T, float> || std::is_same_v<T, std::uint32_t>;

    // A buffer announced ahead; its job reserves `values` for `count` values, their pages
    // mapped (or sets `failure`), once started.
    template <class T>
    struct Prepared {
        using Value = T;
        std::uint64_t count;
        std::vector<T> values = {};
        std::exception_ptr failure = {};
        std::optional<platform::PoolJob> job = {};
    };
    using AnnouncedBuffer = std::variant<Prepared<float>, Prepared<std::uint32_t>>;

    static std::uint64_t bytes_of(const AnnouncedBuffer& buffer) {
        return std::visit([](const auto& b) { return b.count * sizeof(typename std::decay_t<decltype(b)>::Value); },
                          buffer);
    }

    // Starts the jobs of the announced buffers in order while what they and `unfilled` (the
    // bytes the buffer being read still has room for) take stays within the bound.
    void start_preparing(std::uint64_t unfilled) {
        constexpr std::uint64_t bound_floor = std::uint64_t{1} << 20;
        std::uint64_t ahead = unfilled;
        for (AnnouncedBuffer& buffer : announced_) {
            ahead += bytes_of(buffer);
            if (ahead > std::max(bound_floor, arrived_)) return;
            std::visit([this](auto& b) {
                if (b.job) return;
                b.job = jobs_.start([&b]() noexcept {
                    try {
                        b.values = platform::reserved_large_vector<typename std::decay_t<decltype(b)>::Value>(b.count);
                    } catch (...) {
                        b.failure = std::current_exception();
                    }
                });
            }, buffer);
        }
    }

    // The first announced buffer when it is the one asked for and its job has started.
    template <class T>
    std::optional<std::vector<T>> take_prepared(std::uint64_t count) {
        if (announced_.empty()) return std::nullopt;
        auto* first = std::get_if<Prepared<T>>(&announced_.front());
        if (first == nullptr || first->count != count) return std::nullopt;
        std::optional<std::vector<T>> values;
        if (first->job) {
            first->job->wait();
            if (first->failure) std::rethrow_exception(first->failure);
            values = std::move(first->values);
        }
        announced_.pop_front();
        return values;
    }

    template <class T>
    std::expected<void, PayloadFault> fill(std::vector<T>& out, std::uint64_t count) {
        if constexpr (announceable<T>) {
            if (auto prepared = take_prepared<T>(count)) out = std::move(*prepared);
        }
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
            if (!announced_.empty()) start_preparing((out.capacity() - out.size()) * sizeof(T));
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
    std::deque<AnnouncedBuffer> announced_;
    // Last, so that its jobs have finished before the buffers they fill are destroyed.
    platform::PoolScope jobs_;
};

}  // namespace vantu::stacking
