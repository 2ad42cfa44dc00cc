/*
 * Reads a kept frame or its background samples back into memory, checking the file before trusting
 * its contents. Both readers take the header, compare the file's length with the one the header or
 * layout implies, and only then allocate room and fill it block by block. A failed open, a short
 * read or a mismatch ends in an empty result, so callers see no error detail.
 */
#include "stacking/replay/retained_frame_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "platform/files/readable_file.hpp"

namespace vantu::stacking {
namespace {

static_assert(std::endian::native == std::endian::little, "store files are read in host order");

constexpr std::size_t block_samples = 262'144;
// So that the header and 4 bytes a sample still fit in 64 bits.
constexpr std::uint64_t most_frame_samples = 4'611'686'018'427'387'897ULL;
// The byte length 8 + 4 * count must not wrap: 2^62 - 3 samples give 2^64 - 4, while 2^62 - 2
// would give 2^64, which is 0 in 64 bits.
constexpr std::uint64_t most_background_samples = (std::uint64_t{1} << 62) - 2;

template <std::size_t Words>
std::optional<std::array<std::uint64_t, Words>> read_header(const platform::ReadableFile& file) {
    std::array<std::uint64_t, Words> words;
    const auto got = file.read_at(0, std::as_writable_bytes(std::span(words)));
    if (!got || *got != sizeof words) return std::nullopt;
    return words;
}

// Fills `samples` from byte `offset` on, one block at a time.
bool read_samples(const platform::ReadableFile& file, std::uint64_t offset, std::span<float> samples) {
    // A short read fails like an error, so success means every sample was filled.
    for (std::size_t first = 0; first < samples.size(); first += block_samples) {
        const auto block = std::as_writable_bytes(samples.subspan(first, std::min(block_samples, samples.size() - first)));
        const auto got = file.read_at(offset + 4 * std::uint64_t{first}, block);
        if (!got || *got != block.size()) return false;
    }
    return true;
}

}  // namespace

std::optional<StackImage> read_retained_frame(const std::filesystem::path& path, base::Buffer<float>& buffer) {
    const auto file = platform::ReadableFile::open(path);
    if (!file) return std::nullopt;
    const auto header = read_header<3>(*file);
    if (!header) return std::nullopt;
    const auto [width, height, channels] = *header;
    // Checked before the buffer is handed over, so a refused shape leaves it with the caller.
    if (width == 0 || height == 0 || (channels != 1 && channels != 3)) return std::nullopt;
    // The multiplications are checked because the header may hold arbitrary numbers, and a wrapped
    // product could pass the length test.
    std::uint64_t count;
    if (__builtin_mul_overflow(width, height, &count) || __builtin_mul_overflow(count, channels, &count) ||
        count > most_frame_samples)
        return std::nullopt;
    // Compared before allocating, so a damaged header cannot demand a huge buffer. A 2 by 3 frame
    // with one channel must be 24 + 4 * 6 = 48 bytes.
    const auto size = file->size();
    if (!size || *size != 24 + 4 * count) return std::nullopt;
    buffer = base::buffer_of_size(std::move(buffer), count);
    if (!read_samples(*file, 24, buffer)) return std::nullopt;
    auto image = new_stack_image(width, height, channels, std::move(buffer));
    if (!image) return std::nullopt;
    return std::move(*image);
}

std::optional<std::vector<float>> read_retained_samples(const RetainedFrameStore& store, std::size_t position) {
    const BackgroundSampleLayout* layout = store.sample_layout();
    // state() takes the frame's lock, so this must not be called from inside with_frame_locked for
    // the same position.
    if (layout == nullptr || store.state(position) != RetentionState::kept_with_samples) return std::nullopt;
    const auto file = platform::ReadableFile::open(store.samples_path(position));
    if (!file) return std::nullopt;
    const auto header = read_header<1>(*file);
    const std::uint64_t total = layout->total_samples();
    if (!header || (*header)[0] != total || total >= most_background_samples) return std::nullopt;
    const auto size = file->size();
    if (!size || *size != 8 + 4 * total) return std::nullopt;
    std::vector<float> samples(total);
    if (!read_samples(*file, 8, samples)) return std::nullopt;
    return samples;
}

}  // namespace vantu::stacking
