#pragma once

// Where the bytes of the unit being read live: one monolithic file, or a header file whose
// blocks are in other files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

namespace vantu::xisf {

struct MonolithicContext {
    std::uint64_t header_end = 0;  // 16 + header length: the first byte an attachment may use
    std::uint64_t file_size = 0;
};

struct DistributedContext {
    // The header file's directory; none when the header was not opened by path.
    std::optional<std::filesystem::path> header_dir;
};

using XisfReadContext = std::variant<MonolithicContext, DistributedContext>;

}  // namespace vantu::xisf
