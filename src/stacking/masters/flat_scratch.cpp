/*
 * Keeps equally sized flats in eight temporary files and gives back any stretch of one by
 * position. Each input is split into chunks dealt out to the files in turn, so a round of chunks
 * can be written in parallel with one thread per file. Create comes first, then one append per
 * input, then reads; the first append fixes the input size and each file's share, from which read
 * works out its offsets. The object owns the files and deletes them when it is destroyed.
 */
#include "stacking/masters/flat_scratch.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "base/files/exclusive_file.hpp"
#include "base/path_display.hpp"
#include "platform/files/random_name.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

static_assert(std::endian::native == std::endian::little, "scratch samples are written as the host stores them");

// Counted in samples, so a whole chunk is 4 MiB of floats.
constexpr std::size_t kAppendChunk = 1048576;
constexpr std::size_t kFiles = 8;
constexpr std::size_t kNameAttempts = 65536;
constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 62;

// Must run straight after the failed call, before anything else can change errno.
std::string last_error_text() { return std::error_code(errno, std::system_category()).message(); }

StackError size_exceeded() {
    return StackError::calibration("flat master scratch dimensions exceed the supported size");
}

std::expected<std::filesystem::path, StackError> create_file(const std::filesystem::path& folder, int& descriptor) {
    for (std::size_t attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::filesystem::path candidate = folder / ("vantu-flat-" + platform::random_name_characters(6));
        const auto opened = base::open_new_file(candidate, O_RDWR | O_NOFOLLOW, 0600);
        if (opened) {
            descriptor = *opened;
            return candidate;
        }
        // A taken name only leads to another try with a new random one; other errors end the
        // search at once.
        if (opened.error() != std::errc::file_exists)
            return std::unexpected(flat_scratch_storage_error(opened.error().message(), candidate));
    }
    return std::unexpected(flat_scratch_storage_error("too many scratch files exist", folder));
}

}  // namespace

StackError flat_scratch_storage_error(std::string_view text, const std::filesystem::path& path) {
    return StackError::calibration("flat master scratch storage: " + base::at_path(text, path));
}

std::expected<FlatScratch, StackError> FlatScratch::create() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(flat_scratch_storage_error(error.message(), folder));
    FlatScratch scratch;  // removes the files made so far when a later one fails
    // Reserved up front so that recording a file just created needs no reallocation; one that
    // threw would leave a file that no destructor knows of.
    scratch.descriptors_.reserve(kFiles);
    scratch.paths_.reserve(kFiles);
    for (std::size_t file = 0; file < kFiles; ++file) {
        int descriptor = -1;
        std::filesystem::path path = VANTU_TRY(create_file(folder, descriptor));
        scratch.descriptors_.push_back(descriptor);
        scratch.paths_.push_back(std::move(path));
    }
    return scratch;
}

// The source is left with empty lists, so its destructor neither closes nor deletes the files that
// now belong to this object.
FlatScratch::FlatScratch(FlatScratch&& other) noexcept
    : descriptors_(std::exchange(other.descriptors_, {})),
      paths_(std::exchange(other.paths_, {})),
      samples_per_file_(std::move(other.samples_per_file_)),
      samples_per_input_(other.samples_per_input_),
      inputs_(other.inputs_) {}

FlatScratch::~FlatScratch() {
    for (std::size_t file = 0; file < descriptors_.size(); ++file) {
        ::close(descriptors_[file]);
        ::unlink(paths_[file].c_str());
    }
}

// Appends at the file's current position, so chunks for one file must be written in order and by
// one thread at a time.
std::expected<void, StackError> FlatScratch::write_chunk(std::size_t file, std::span<const float> chunk) const {
    const char* bytes = reinterpret_cast<const char*>(chunk.data());
    std::size_t left = chunk.size_bytes();
    while (left > 0) {
        // One write may take fewer bytes than asked, so the loop continues from where it stopped;
        // a call interrupted by a signal is simply repeated.
        const ssize_t written = ::write(descriptors_[file], bytes, left);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::unexpected(flat_scratch_storage_error(last_error_text(), paths_[file]));
        if (written == 0) return std::unexpected(flat_scratch_storage_error("failed to write whole buffer", paths_[file]));
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    return {};
}

std::expected<void, StackError> FlatScratch::append(std::span<const float> samples, base::CancelPoll* cancel) {
    const std::uint64_t count = samples.size();
    // All inputs need the same length, because read finds an input by multiplying its index by a
    // fixed share per file.
    if (inputs_ > 0 && count != samples_per_input_)
        return std::unexpected(StackError::calibration("flat scratch dimensions changed"));
    std::uint64_t total;
    if (__builtin_mul_overflow(inputs_ + 1, count, &total) || total >= kSizeLimit) return std::unexpected(size_exceeded());
    const std::size_t chunks = (samples.size() + kAppendChunk - 1) / kAppendChunk;
    // One chunk per file in each round, so each file still receives its chunks in order.
    for (std::size_t round = 0; round < chunks; round += kFiles) {
        const std::size_t in_round = std::min(kFiles, chunks - round);
        for (std::size_t k = 0; k < in_round; ++k)
            if (cancel != nullptr && cancel->should_stop()) return std::unexpected(StackError::cancelled());
        std::vector<std::optional<StackError>> failures(in_round);
        // `round` is a multiple of kFiles, so chunk round + k belongs to file k and no two threads
        // write to the same descriptor.
        platform::parallel_for(in_round, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t start = (round + k) * kAppendChunk;
                auto written = write_chunk(k, samples.subspan(start, std::min(kAppendChunk, samples.size() - start)));
                if (!written) failures[k] = std::move(written).error();
            }
        });
        for (std::optional<StackError>& failure : failures)
            if (failure) return std::unexpected(std::move(*failure));
    }
    // For 2500000 samples the chunks are 1048576, 1048576 and 402848: files 0 and 1 hold one whole
    // chunk per input, file 2 holds 402848 samples and the other five hold none.
    if (inputs_ == 0) {
        samples_per_input_ = count;
        samples_per_file_.assign(kFiles, 0);
        for (std::size_t chunk = 0; chunk < chunks; ++chunk)
            samples_per_file_[chunk % kFiles] += std::min<std::uint64_t>(kAppendChunk, count - chunk * kAppendChunk);
    }
    // Counted only once every chunk has been written.
    ++inputs_;
    return {};
}

// Uses pread, which leaves the file position alone, so several threads can read different inputs
// from the same files at once.
std::expected<void, StackError> FlatScratch::read(std::uint64_t input, std::uint64_t first,
                                                  std::span<float> values) const {
    std::size_t done = 0;
    while (done < values.size()) {
        // Only an input's last chunk is short, so the chunks before this one in its file are whole.
        const std::uint64_t sample = first + done, chunk = sample / kAppendChunk, within = sample % kAppendChunk;
        const std::size_t file = chunk % kFiles;
        // Stops at the chunk border, since the next chunk lies in the next file. A read of 10
        // samples starting 4 before a border takes 4 from one file and 6 from the other.
        const std::size_t length = std::min<std::uint64_t>(values.size() - done, kAppendChunk - within);
        char* bytes = reinterpret_cast<char*>(values.data() + done);
        std::size_t left = length * sizeof(float);
        // Skips the shares of earlier inputs, then this input's earlier chunks in the file. Sample
        // 5 of chunk 9 is in file 1, one whole chunk past the start of the input's share, plus 5;
        // the factor 4 turns samples into bytes.
        off_t offset = static_cast<off_t>(4 * (input * samples_per_file_[file] + chunk / kFiles * kAppendChunk + within));
        while (left > 0) {
            const ssize_t got = ::pread(descriptors_[file], bytes, left, offset);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::unexpected(flat_scratch_storage_error(last_error_text(), paths_[file]));
            // End of file before the request is filled means the stored data is too short, which
            // is an error and not a short result.
            if (got == 0) return std::unexpected(flat_scratch_storage_error("failed to fill whole buffer", paths_[file]));
            bytes += got;
            offset += got;
            left -= static_cast<std::size_t>(got);
        }
        done += length;
    }
    return {};
}

}  // namespace vantu::stacking
