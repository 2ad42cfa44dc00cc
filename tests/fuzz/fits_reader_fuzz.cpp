// libFuzzer target: the whole FITS reader (header cards, HDU search, plain and tile-compressed
// images), its header checks alone and the float conversion, on arbitrary file contents.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fits/fits_reader.hpp"
#include "fits/fits_sample_conversion.hpp"
#include "platform/files/readable_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader works on files; an anonymous memory file holds the input.
    const int descriptor = memfd_create("fits-input", MFD_CLOEXEC);
    if (descriptor < 0) return 0;
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = write(descriptor, data + written, size - written);
        if (n <= 0) {
            close(descriptor);
            return 0;
        }
        written += static_cast<std::size_t>(n);
    }
    auto file = vantu::platform::ReadableFile::open("/proc/self/fd/" + std::to_string(descriptor));
    close(descriptor);
    if (!file) return 0;
    // The header checks made ahead of a stack are the ones reading makes: they refuse nothing
    // that reads, and they find the geometry it reads.
    const auto header = vantu::fits::read_fits_image_header(*file);
    if (auto image = vantu::fits::read_fits(*file)) {
        if (!header || header->spec.width != image->width || header->spec.height != image->height ||
            header->spec.planes != image->planes)
            __builtin_trap();
        const std::size_t expected = static_cast<std::size_t>(image->width * image->height) *
                                     static_cast<std::size_t>(image->planes);
        const auto values = vantu::fits::fits_samples_to_f32(std::move(*image));
        if (values.size() != expected) __builtin_trap();
    } else if (image.error().text().empty()) {
        __builtin_trap();
    }
    return 0;
}
