// libFuzzer target: any bytes as a photo file through container walking, the TIFF
// directory reader and the metadata rules, down to the JSON text.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/photo_metadata/exif_byte_source.hpp"
#include "core/photo_metadata/photo_metadata.hpp"
#include "core/photo_metadata/photo_metadata_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantu::core::photo_metadata;
    MemoryByteSource source(std::span(data, size));
    const PhotoMetadata metadata = read_exif_metadata(source);
    (void)photo_metadata_json(metadata, PhotoImageSize{6000, 4000});
    return 0;
}
