// libFuzzer target: the bytes as a cache directory file name (families, stamps, retrieval
// fields, temporary names, the history files' query and retrieval fields) and as a
// retry-after header value. Built by `make fuzz` only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "satellites/cache/cache_file_names.hpp"
#include "satellites/history/history_file_names.hpp"
#include "satellites/source/celestrak_fetch.hpp"

using namespace vantu::satellites;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)cache::cache_file_time(text, 12.5);
    (void)cache::is_cache_temporary_name(text);
    if (cache::is_celestrak_snapshot_name(text)) (void)cache::celestrak_snapshot_time(text, 12.5);
    (void)history::read_satchecker_file_name(text);
    if (const auto mirror = history::read_mirror_file_name(text); mirror && mirror->sha256.size() != 64) __builtin_trap();
    (void)source::retry_after_hint(text);
    return 0;
}
