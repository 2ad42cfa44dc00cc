// Test-only entries of the FITS writer, image saving and loading, and the Bayer demosaic.
//   fits_format_card(keyword, kind, value, comment) -> str
//   fits_format_float(value) -> str
//   fits_write_bytes(width, height, channels, samples, cards) -> bytes (checks, then writes)
//   save_image(path, width, height, channels, samples, cards, format) -> None
//   xisf_write_file(path, width, height, channels, samples, cards, bounds, codec, level,
//     shuffle, checksum) -> None: the XISF writer with its options (None for absent), checking
//     before the file is created; codec "zlib" | "lz4" | "lz4hc" | "zstd", checksum "sha-1" …
//   image_kind(path) -> "Png" | "Jpeg" | "Tiff" | "Fits" | "Xisf" | None
//   read_astro_image(path) -> (kind, form, width, height, planes)
//   load_image_file(path) -> (samples, width, height)
//   debayer_row_band(mosaic, width, height, pattern, column_offset, row_offset, first_row, output) -> None
//     (fills the writable float32 buffer `output` with whole rows)
// Samples are float32 bytes; cards are (keyword, kind, value, comment) tuples with kind one of
// "Logical", "Integer", "Float", "String", "Raw". Engine errors raise ValueError with their
// text (for saves and reads, the cause's text).
#include <Python.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/files/atomic_file.hpp"
#include "base/buffered_writer.hpp"
#include "base/byte_sink.hpp"
#include "base/result.hpp"
#include "fits/bayer.hpp"
#include "fits/fits_writer.hpp"
#include "fits/header_card.hpp"
#include "image_io/astro_image.hpp"
#include "image_io/image_kind.hpp"
#include "image_io/load_image_file.hpp"
#include "image_io/save_image.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "xisf/xisf_writer.hpp"
#include "fits_card_objects.hpp"

namespace vantu::testing {
namespace {

using python::ErrorKind;
using python::py_error;
using python::PyResult;

// header_card_of converts one tuple and to_list lifts it to a whole list. The result is either the
// full vector or one error, so an entry never hands a writer half of its cards. From here on the
// cards are engine values, which lets the saves use them without the interpreter lock.
PyResult<std::vector<fits::HeaderCard>> cards_of(PyObject* list) { return python::to_list(header_card_of)(list); }

// Views the bytes of a Python buffer as samples without copying them. The span points into the
// caller's memory, so it may be used only while the Py_buffer is held, which in the entries means
// during the life of their BufferView.
template <class T>
PyResult<std::span<const T>> samples_of(const Py_buffer& view) {
    // Twelve bytes are three floats; ten leave a remainder of 2 and raise ValueError. Zero bytes
    // pass and give an empty span.
    if (view.len % static_cast<Py_ssize_t>(sizeof(T)) != 0) return py_error(ErrorKind::value, "partial sample");
    return std::span(static_cast<const T*>(view.buf), static_cast<std::size_t>(view.len) / sizeof(T));
}

// The bytes object gets its own copy, so the vector or string behind data may die as soon as this
// returns. The size counts bytes, not samples.
PyObject* bytes_of(const void* data, std::size_t size) {
    return python::checked_new(PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(size)));
}

// With the "replace" handler a byte sequence that is not valid UTF-8 becomes U+FFFD instead of
// raising UnicodeDecodeError.
PyObject* text_object(const std::string& text) {
    return python::checked_new(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// Owns one buffer filled by the "y*" or "w*" format of PyArg_ParseTuple. The view starts zeroed,
// so obj stays null until parsing has filled it and the destructor has nothing to release after an
// early failure. Releasing needs the interpreter lock, so a BufferView must live outside the block
// that gives the lock up.
struct BufferView {
    Py_buffer view{};
    ~BufferView() {
        if (view.obj != nullptr) PyBuffer_Release(&view);
    }
};

// Collects what the FITS writer emits in a string, so the test sees the exact stream without a
// file. Each write appends and reports success; the error branch of the sink interface is not used
// here.
struct MemorySink final : base::ByteSink {
    std::string bytes;
    std::expected<void, std::error_code> write(std::span<const std::byte> data) override {
        bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
        return {};
    }
};

// The entries share one shape: the C function is noexcept and hands a lambda to guard_object, and
// inside the lambda VANTU_TRY leaves with the first failed conversion. Arguments are captured by
// value as borrowed pointers, which the caller keeps alive for the call.
PyObject* fits_format_card(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *keyword, *kind, *value, *comment;
        if (!PyArg_ParseTuple(args, "OOOO", &keyword, &kind, &value, &comment)) return python::fetched_py_error();
        // The kind word decides how the Python value is read, so it is converted first and passed
        // along with the value.
        const fits::FitsValue parsed = VANTU_TRY(value_of(VANTU_TRY(python::to_text(kind)), value));
        auto card = fits::format_header_card(VANTU_TRY(python::to_text(keyword)), parsed, VANTU_TRY(python::to_text(comment)));
        if (!card) return py_error(ErrorKind::value, card.error().text());
        return text_object(*card);
    });
}

PyObject* fits_format_float(PyObject*, PyObject* value) noexcept {
    return python::guard_object([value]() -> PyResult<PyObject*> {
        return text_object(fits::format_header_float(VANTU_TRY(python::to_f64(value))));
    });
}

PyObject* fits_write_bytes(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        unsigned long long width, height;
        int channels;
        BufferView samples;
        PyObject* card_list;
        if (!PyArg_ParseTuple(args, "KKiy*O", &width, &height, &channels, &samples.view, &card_list))
            return python::fetched_py_error();
        const auto values = VANTU_TRY(samples_of<float>(samples.view));
        const auto cards = VANTU_TRY(cards_of(card_list));
        // Three channels mean RGB and other counts go in as a single plane. The number of samples
        // is passed beside this flag, so the check below can compare it with the shape.
        const bool rgb = channels == 3;
        MemorySink sink;
        // The checks run first and the writer runs only when they pass. Both store their outcome
        // in the same variable, so one test below covers a refusal and a failed write, and no
        // bytes are returned for either.
        auto written = fits::validate_fits_write(width, height, rgb, values.size(), cards);
        if (written) written = fits::write_fits_stream(sink, width, height, rgb, values, cards);
        if (!written) return py_error(ErrorKind::value, written.error().text());
        return bytes_of(sink.bytes.data(), sink.bytes.size());
    });
}

PyObject* save_image(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *path_object, *card_list;
        unsigned long long width, height;
        int channels;
        BufferView samples;
        const char* format;
        if (!PyArg_ParseTuple(args, "OKKiy*Os", &path_object, &width, &height, &channels, &samples.view, &card_list, &format))
            return python::fetched_py_error();
        const auto path = VANTU_TRY(python::to_path(path_object));
        const auto values = VANTU_TRY(samples_of<float>(samples.view));
        image_io::SaveOptions options;
        options.cards = VANTU_TRY(cards_of(card_list));
        // Only the exact word "xisf" selects XISF; other words give FITS.
        options.format = std::string_view(format) == "xisf" ? image_io::ImageKind::Xisf : image_io::ImageKind::Fits;
        const auto layout = channels == 3 ? image_io::SampleLayout::Rgb : image_io::SampleLayout::Gray;
        std::expected<void, image_io::ImageFileError> saved;
        {
            // The lock is given up only inside this block. Path, samples and options are C++
            // values by now, and the buffer view stays held, so the save touches no Python object.
            // The block must close before the error or None is made, because both need the lock.
            python::ReleasedInterpreterLock released;
            saved = image_io::save_image(path, width, height, layout, values, options);
        }
        if (!saved) return py_error(ErrorKind::value, saved.error().cause.text());
        Py_RETURN_NONE;
    });
}

// Builds the writer options from Python objects. An argument that is None leaves its field at the
// default of XisfWriteOptions. Level and shuffle belong to the compression, so they have no effect
// when codec is None.
PyResult<xisf::XisfWriteOptions> xisf_options_of(PyObject* bounds, PyObject* codec, PyObject* level, int shuffle,
                                                 PyObject* checksum) {
    xisf::XisfWriteOptions options;
    if (bounds != Py_None) options.bounds = VANTU_TRY(python::to_f64_pair(bounds));
    if (codec != Py_None) {
        static const std::pair<const char*, xisf::CompressionCodec> codecs[] = {
            {"zlib", xisf::CompressionCodec::Zlib}, {"lz4", xisf::CompressionCodec::Lz4},
            {"lz4hc", xisf::CompressionCodec::Lz4Hc}, {"zstd", xisf::CompressionCodec::Zstd}};
        const std::string name = VANTU_TRY(python::to_text(codec));
        xisf::WriteCompression compression;
        compression.shuffle = shuffle != 0;
        // A level of None leaves the compression without an explicit one, so the default of
        // WriteCompression applies.
        if (level != Py_None) compression.level = VANTU_TRY(python::to_i32(level));
        for (const auto& [text, value] : codecs)
            if (name == text) compression.codec = value;
        options.compression = compression;
    }
    if (checksum != Py_None) {
        const std::string name = VANTU_TRY(python::to_text(checksum));
        // The names are taken from the engine's own checksum_algorithm_name, so the accepted words
        // follow the library. The codec words above are spelled out in a local table instead.
        for (const auto algorithm : {xisf::ChecksumAlgorithm::Sha1, xisf::ChecksumAlgorithm::Sha256, xisf::ChecksumAlgorithm::Sha512,
                                     xisf::ChecksumAlgorithm::Sha3_256, xisf::ChecksumAlgorithm::Sha3_512})
            if (name == xisf::checksum_algorithm_name(algorithm)) options.checksum = algorithm;
    }
    return options;
}

// Runs without the interpreter lock, so it works on engine types alone and reports failures as
// XisfError, which the entry turns into a ValueError afterwards.
xisf::XisfResult<void> write_xisf_file(const std::filesystem::path& path, std::uint64_t width, std::uint64_t height,
                                       const xisf::XisfPixels& pixels, std::span<const fits::HeaderCard> cards,
                                       const xisf::XisfWriteOptions& options) {
    // Both checks come before the file is created, so a refused shape, card or option leaves
    // nothing on disk.
    VANTU_TRY(xisf::validate_xisf_write(width, height, pixels.rgb, pixels.samples.size(), cards));
    VANTU_TRY(xisf::validate_xisf_options(options));
    auto file = base::AtomicFile::create(path);
    if (!file) return std::unexpected(xisf::XisfError::io(file.error().text));
    // The writer refers to the file and is declared after it, so it is destroyed first.
    base::BufferedWriter writer(*file, 8192);
    VANTU_TRY(xisf::write_xisf(writer, width, height, pixels, cards, options, xisf::XisfWriteDocument{}));
    // Up to 8192 bytes may still sit in the buffer after write_xisf returns. They must reach the
    // file before commit, or the committed file would lack its end.
    VANTU_TRY(xisf::io_result(writer.flush()));
    return xisf::io_result(file->commit());
}

PyObject* xisf_write_file(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *path_object, *card_list, *bounds, *codec, *level, *checksum;
        unsigned long long width, height;
        int channels, shuffle;
        BufferView samples;
        // The "p" format takes any Python object and stores its truth value as 0 or 1 in shuffle,
        // which is why that variable is an int.
        if (!PyArg_ParseTuple(args, "OKKiy*OOOOpO", &path_object, &width, &height, &channels, &samples.view, &card_list,
                              &bounds, &codec, &level, &shuffle, &checksum))
            return python::fetched_py_error();
        const auto path = VANTU_TRY(python::to_path(path_object));
        // The pixels hold a span into the samples view, not a copy, so the view has to stay open
        // until the write has ended.
        const xisf::XisfPixels pixels{VANTU_TRY(samples_of<float>(samples.view)), channels == 3};
        const auto cards = VANTU_TRY(cards_of(card_list));
        const auto options = VANTU_TRY(xisf_options_of(bounds, codec, level, shuffle, checksum));
        xisf::XisfResult<void> written;
        {
            python::ReleasedInterpreterLock released;
            written = write_xisf_file(path, width, height, pixels, cards, options);
        }
        if (!written) return py_error(ErrorKind::value, written.error().text());
        Py_RETURN_NONE;
    });
}

PyObject* image_kind(PyObject*, PyObject* path_object) noexcept {
    return python::guard_object([path_object]() -> PyResult<PyObject*> {
        // Indexed by the numeric value of ImageKind, so the order of the names must follow the
        // order of the enum.
        static const char* const names[] = {"Png", "Jpeg", "Tiff", "Fits", "Xisf"};
        const auto kind = image_io::image_kind_from_path(VANTU_TRY(python::to_path(path_object)));
        // A path of no known kind is an ordinary answer here and gives None, not an exception.
        if (!kind) Py_RETURN_NONE;
        return python::checked_new(PyUnicode_FromString(names[static_cast<int>(*kind)]));
    });
}

PyObject* read_astro_image(PyObject*, PyObject* path_object) noexcept {
    return python::guard_object([path_object]() -> PyResult<PyObject*> {
        // Indexed by the value that sample_form returns, so these names must stay in the order of
        // that enum.
        static const char* const forms[] = {"U8", "U16", "I32", "F32", "F64"};
        const auto path = VANTU_TRY(python::to_path(path_object));
        // The variable needs a value before the unlocked block assigns the real result. This
        // starting error is overwritten by the read and does not reach the caller.
        std::expected<image_io::AstroImage, image_io::ImageFileError> read =
            std::unexpected(image_io::ImageFileError::read(path, image_io::ImageIoError::message("")));
        {
            python::ReleasedInterpreterLock released;
            read = image_io::read_astro_image(path);
        }
        if (!read) return py_error(ErrorKind::value, read.error().cause.text());
        const auto& image = read->image;
        // The sixth element of the returned tuple is True only if the reader delivered both the
        // XISF header and the XISF metadata.
        const bool xisf_parts = read->xisf_header.has_value() && read->xisf_metadata.has_value();
        // The "O" format adds its own reference to Py_True or Py_False, so the borrowed constants
        // can be passed directly.
        return python::checked_new(Py_BuildValue("(ssKKiO)", read->kind == image_io::ImageKind::Fits ? "Fits" : "Xisf",
                                                 forms[static_cast<int>(fits::sample_form(image.samples))],
                                                 static_cast<unsigned long long>(image.width),
                                                 static_cast<unsigned long long>(image.height), image.planes,
                                                 xisf_parts ? Py_True : Py_False));
    });
}

PyObject* load_image_file(PyObject*, PyObject* path_object) noexcept {
    return python::guard_object([path_object]() -> PyResult<PyObject*> {
        auto path = VANTU_TRY(python::to_path(path_object));
        std::expected<image_io::RgbFloatImage, image_io::ImageLoadFailure> loaded;
        {
            python::ReleasedInterpreterLock released;
            // The path is moved into the loader and must not be used after this line.
            loaded = image_io::load_image_file(std::move(path));
        }
        if (!loaded) return py_error(ErrorKind::value, loaded.error().text);
        // The size is turned from samples into bytes: 6 floats become 24 bytes.
        PyObject* samples = bytes_of(loaded->samples.data(), loaded->samples.size() * sizeof(float));
        // The "N" format takes over the reference to samples, so it is not released here.
        return python::checked_new(Py_BuildValue("(NII)", samples, loaded->width, loaded->height));
    });
}

PyResult<fits::BayerPattern> pattern_of(std::string_view name) {
    if (const auto pattern = fits::parse_bayer_pattern(name)) return *pattern;
    return py_error(ErrorKind::value, "unknown Bayer pattern");
}

PyObject* debayer_row_band(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        BufferView mosaic, output;
        unsigned long long width, height, column_offset, row_offset, first_row;
        const char* pattern_name;
        // The "w*" format demands a writable buffer, so a bytes object as output is refused during
        // parsing. The mosaic uses "y*" and may be read-only.
        if (!PyArg_ParseTuple(args, "y*KKsKKKw*", &mosaic.view, &width, &height, &pattern_name, &column_offset,
                              &row_offset, &first_row, &output.view))
            return python::fetched_py_error();
        const auto samples = VANTU_TRY(samples_of<float>(mosaic.view));
        const auto pattern = VANTU_TRY(pattern_of(pattern_name));
        // Called only for its length check; the span it returns is const and so cannot serve as
        // the output.
        VANTU_TRY(samples_of<float>(output.view));  // whole floats
        // Points straight into the caller's buffer, so the demosaiced rows appear there and the
        // entry returns None.
        const std::span band(static_cast<float*>(output.view.buf), static_cast<std::size_t>(output.view.len) / sizeof(float));
        {
            python::ReleasedInterpreterLock released;
            fits::debayer_row_band(samples, width, height, pattern, column_offset, row_offset, first_row, band);
        }
        Py_RETURN_NONE;
    });
}

// METH_O entries receive their single argument directly, while METH_VARARGS entries receive a
// tuple to parse. The flag and the parsing in the function must agree. The null entry ends the
// table.
PyMethodDef methods[] = {
    {"fits_format_card", fits_format_card, METH_VARARGS, nullptr},
    {"fits_format_float", fits_format_float, METH_O, nullptr},
    {"fits_write_bytes", fits_write_bytes, METH_VARARGS, nullptr},
    {"save_image", save_image, METH_VARARGS, nullptr},
    {"xisf_write_file", xisf_write_file, METH_VARARGS, nullptr},
    {"image_kind", image_kind, METH_O, nullptr},
    {"read_astro_image", read_astro_image, METH_O, nullptr},
    {"load_image_file", load_image_file, METH_O, nullptr},
    {"debayer_row_band", debayer_row_band, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Python keeps pointers to these table entries, so the table must have static storage. Returns 0,
// or -1 with a Python exception set.
int register_image_files_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
