// libFuzzer target: the bytes as a cache directory file name (families, stamps, retrieval
// fields, temporary names) and as a retry-after header value. Built by `make fuzz` only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "satellites/cache/cache_file_names.hpp"
#include "satellites/source/celestrak_fetch.hpp"

using namespace vantu::satellites;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)cache::cache_file_time(text, 12.5);
    (void)cache::is_cache_temporary_name(text);
    if (cache::is_celestrak_snapshot_name(text)) (void)cache::celestrak_snapshot_time(text, 12.5);
    (void)source::retry_after_hint(text);
    return 0;
}
