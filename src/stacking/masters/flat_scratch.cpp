#include "stacking/masters/flat_scratch.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/exclusive_file.hpp"
#include "base/path_display.hpp"
#include "platform/random_name.hpp"

namespace vantu::stacking {
namespace {

static_assert(std::endian::native == std::endian::little, "scratch samples are written as the host stores them");

constexpr std::size_t kAppendChunk = 1048576;
constexpr std::size_t kNameAttempts = 65536;
constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 62;

std::string last_error_text() { return std::error_code(errno, std::system_category()).message(); }

StackError size_exceeded() {
    return StackError::calibration("flat master scratch dimensions exceed the supported size");
}

}  // namespace

StackError flat_scratch_storage_error(std::string_view text, const std::filesystem::path& path) {
    return StackError::calibration("flat master scratch storage: " + base::at_path(text, path));
}

StackError FlatScratch::storage_error(std::string_view text) const { return flat_scratch_storage_error(text, path_); }

std::expected<FlatScratch, StackError> FlatScratch::create() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(flat_scratch_storage_error(error.message(), folder));
    for (std::size_t attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::filesystem::path candidate = folder / ("vantu-flat-" + platform::random_name_characters(6));
        const auto descriptor = base::open_new_file(candidate, O_RDWR | O_NOFOLLOW, 0600);
        if (descriptor) return FlatScratch(*descriptor, std::move(candidate));
        if (descriptor.error() != std::errc::file_exists)
            return std::unexpected(flat_scratch_storage_error(descriptor.error().message(), candidate));
    }
    return std::unexpected(flat_scratch_storage_error("too many scratch files exist", folder));
}

FlatScratch::FlatScratch(FlatScratch&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      path_(std::move(other.path_)),
      samples_per_input_(other.samples_per_input_),
      inputs_(other.inputs_) {}

FlatScratch::~FlatScratch() {
    if (descriptor_ < 0) return;
    ::close(descriptor_);
    ::unlink(path_.c_str());
}

std::expected<void, StackError> FlatScratch::append(std::span<const float> samples, base::CancelPoll* cancel) {
    const std::uint64_t count = samples.size();
    if (inputs_ > 0 && count != samples_per_input_)
        return std::unexpected(StackError::calibration("flat scratch dimensions changed"));
    std::uint64_t total;
    if (__builtin_mul_overflow(inputs_ + 1, count, &total) || total >= kSizeLimit) return std::unexpected(size_exceeded());
    for (std::size_t start = 0; start < samples.size(); start += kAppendChunk) {
        if (cancel != nullptr && cancel->should_stop()) return std::unexpected(StackError::cancelled());
        const auto chunk = samples.subspan(start, std::min(kAppendChunk, samples.size() - start));
        const char* bytes = reinterpret_cast<const char*>(chunk.data());
        std::size_t left = chunk.size_bytes();
        while (left > 0) {
            const ssize_t written = ::write(descriptor_, bytes, left);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return std::unexpected(storage_error(last_error_text()));
            if (written == 0) return std::unexpected(storage_error("failed to write whole buffer"));
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    if (inputs_ == 0) samples_per_input_ = count;
    ++inputs_;
    return {};
}

std::expected<void, StackError> FlatScratch::read(std::uint64_t input, std::uint64_t first,
                                                  std::span<float> values) const {
    char* bytes = reinterpret_cast<char*>(values.data());
    std::size_t left = values.size_bytes();
    off_t offset = static_cast<off_t>(4 * (input * samples_per_input_ + first));
    while (left > 0) {
        const ssize_t got = ::pread(descriptor_, bytes, left, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(storage_error(last_error_text()));
        if (got == 0) return std::unexpected(storage_error("failed to fill whole buffer"));
        bytes += got;
        offset += got;
        left -= static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace vantu::stacking
