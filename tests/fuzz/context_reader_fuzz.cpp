// libFuzzer target: the live-stack context reader. The first byte picks the mode: even, the
// rest is a whole file; odd, the rest is a payload that is compressed at level 1 into a file
// of the version the second byte picks, so mutations reach the metadata and section
// decoders. A stack that reads must save and read back, unless a path it holds is not UTF-8
// (texts of the metadata keep their bytes; the saver refuses such paths). Built by `make fuzz`
// only.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/byte_source.hpp"
#include "stacking/context/context_file_reader.hpp"
#include "stacking/context/context_file_writer.hpp"

using namespace vantu;

namespace {

std::vector<std::byte> wrapped_payload(std::span<const std::uint8_t> input) {
    const std::uint32_t version = input.empty() ? 3 : input[0] % 4 + 1;
    if (!input.empty()) input = input.subspan(1);
    std::vector<std::byte> file(12 + ZSTD_compressBound(input.size()));
    std::memcpy(file.data(), "VANTUSTK", 8);
    std::memcpy(file.data() + 8, &version, 4);
    const std::size_t size = ZSTD_compress(file.data() + 12, file.size() - 12, input.data(), input.size(), 1);
    if (ZSTD_isError(size)) std::abort();
    file.resize(12 + size);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    std::vector<std::byte> file;
    if (data[0] % 2 == 0) {
        file.assign(reinterpret_cast<const std::byte*>(input.data()),
                    reinterpret_cast<const std::byte*>(input.data() + input.size()));
    } else {
        file = wrapped_payload(input);
    }
    base::MemoryByteSource source(file);
    auto stack = stacking::read_context_bytes(source);
    if (!stack) return 0;
    // What reads must save and read again.
    const auto path = std::filesystem::temp_directory_path() / "context_reader_fuzz.vantu";
    if (const auto saved = stacking::save_live_stack_context(*stack, path); !saved) {
        if (saved.error().display().find("is not valid UTF-8") == std::string::npos) std::abort();
        return 0;
    }
    if (!stacking::read_context_file(path)) std::abort();
    return 0;
}
