// Feeds arbitrary bytes to the XISF reader, with metadata, and checks that every failure has
// a display text, and that the header checks made ahead of a stack refuse nothing that reads
// and find the geometry it reads. The last byte's low bit names the file .xish instead of .xisf, so header
// files of distributed units are read too.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "xisf/xisf_reader.hpp"

namespace {

std::string scratch_path(const char* extension) {
    std::string path = std::string("/tmp/xisf_fuzz_XXXXXX.") + extension;
    const int descriptor = mkstemps(path.data(), 5);
    if (descriptor < 0) std::abort();
    close(descriptor);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string monolithic = scratch_path("xisf"), header = scratch_path("xish");
    const std::string& path = size > 0 && (data[size - 1] & 1) ? header : monolithic;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    const auto header_only = vantu::xisf::read_xisf_image_header(path);
    const auto image = vantu::xisf::read_xisf(path, true);
    if (!image && image.error().text().empty()) std::abort();
    if (image && (!header_only || header_only->width != image->width || header_only->height != image->height ||
                  header_only->channels != image->channels))
        std::abort();
    return 0;
}
