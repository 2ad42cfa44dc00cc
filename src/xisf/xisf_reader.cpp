/*
 * Opens a path, parses its header as a monolithic file or a distributed unit, and takes image zero
 * from it. The context made while parsing the header later tells the block loader where metadata
 * bytes lie. For a full read the samples are decoded to planar order and converted from CIELab if
 * needed, then the cards are built, and last, on request, the metadata. That order matters because
 * building the metadata moves the children out of the image header. The file stays open
 * throughout, since blocks are read from it after the header.
 */
#include "xisf/xisf_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "base/ascii_case.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "platform/files/containing_folder.hpp"
#include "platform/files/readable_file.hpp"
#include "xisf/xisf_block_reading.hpp"
#include "xisf/xisf_colour_space.hpp"
#include "xisf/xisf_fits_import.hpp"
#include "xisf/xisf_header.hpp"

namespace vantu::xisf {

namespace {

using platform::ReadableFile;

// Fills a string of the asked size from the offset; a short read becomes an I/O error, not a
// shorter string. The whole size is allocated before reading, so both calls in read_header first
// check it against kMaxHeaderBytes.
XisfResult<std::string> read_exactly(const ReadableFile& file, std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    const std::size_t got =
        VANTU_TRY(io_result(file.read_at(offset, std::as_writable_bytes(std::span(bytes.data(), bytes.size())))));
    if (got < size) return std::unexpected(XisfError::io(std::make_error_code(std::errc::io_error)));
    return bytes;
}

// Where an XML declaration may start a distributed header: after an optional byte-order mark
// and blanks, within the first 16 bytes.
bool starts_with_xml_declaration(std::span<const char, 16> preamble) {
    // The mark and the blanks use up the same 16 bytes as the declaration. After a three-byte
    // mark, at most 8 blanks can precede the five characters of "<?xml"; without a mark, at most
    // 11.
    std::string_view rest(preamble.data(), preamble.size());
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    while (!rest.empty() && (rest[0] == '\t' || rest[0] == '\n' || rest[0] == '\r' || rest[0] == ' '))
        rest.remove_prefix(1);
    return rest.starts_with("<?xml");
}

// Copies through memcpy because the bytes come from a char array with no promise of 32-bit
// alignment.
std::uint32_t little_u32(const char* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;  // the engine runs on little-endian hosts
}

// Tells the two kinds of unit apart by their first 16 bytes and gives the parser the matching
// context. The signature is tested first, so a monolithic file may have any extension, while a
// bare XML header must also be named .xish.
XisfResult<XisfHeader> read_header(const std::filesystem::path& path, const ReadableFile& file,
                                   std::uint64_t file_size) {
    std::array<char, 16> preamble{};
    const std::size_t got = VANTU_TRY(io_result(file.read_at(0, std::as_writable_bytes(std::span(preamble)))));
    // A file too short for the preamble is reported as not being XISF, rather than as a read
    // error.
    if (got < preamble.size()) return std::unexpected(XisfError::not_xisf());

    if (std::string_view(preamble.data(), 8) == "XISF0100") {
        if (little_u32(preamble.data() + 12) != 0)
            return std::unexpected(XisfError::malformed("reserved preamble field is not zero"));
        // The length follows the 8-byte signature, and the reserved field checked above follows
        // the length. The XML therefore starts at byte 16: a length of 1000 needs a file of at
        // least 1016 bytes, and 1016 becomes header_end.
        const std::uint32_t length = little_u32(preamble.data() + 8);
        if (length == 0 || length > kMaxHeaderBytes)
            return std::unexpected(
                XisfError::malformed("XML header length " + std::to_string(length) + " is outside the supported range"));
        if (16 + std::uint64_t{length} > file_size) return std::unexpected(XisfError::malformed("XML header runs past EOF"));
        const std::string document = VANTU_TRY(read_exactly(file, 16, length));
        return parse_xisf_header(document, MonolithicContext{16 + std::uint64_t{length}, file_size});
    }
    if (!starts_with_xml_declaration(preamble)) return std::unexpected(XisfError::not_xisf());
    if (!has_extension_ci(path, "xish"))
        return std::unexpected(XisfError::unsupported(
            "an XML header without the XISF0100 signature is a distributed unit, which is read only from a .xish "
            "header file opened by path"));
    // Here the whole file is the XML document, so its size is what the header limit applies to.
    if (file_size > kMaxHeaderBytes) return std::unexpected(XisfError::malformed("XML header file is too large"));
    std::string document = VANTU_TRY(read_exactly(file, 0, static_cast<std::size_t>(file_size)));
    return parse_xisf_header(document, DistributedContext{platform::containing_folder(path)});
}

// The first Image element of the document, or its error.
XisfResult<XisfImageHeader> take_first_image(XisfHeader& header) {
    // Matches on the element's own index, not on its place in the list. If image 0 failed to parse
    // and image 1 did not, the caller gets the error of image 0 instead of the wrong picture.
    const auto record = std::ranges::find_if(header.images, [](const XisfImageHeader& image) { return image.index == 0; });
    if (record != header.images.end()) return std::move(*record);
    const auto failure =
        std::ranges::find_if(header.image_failures, [](const XisfImageFailure& failed) { return failed.index == 0; });
    if (failure != header.image_failures.end()) return std::unexpected(failure->error);
    return std::unexpected(XisfError::image_missing("at zero-based index 0"));
}

// Rearranges interleaved pixels before the colour conversion, so convert_cielab_image gets planar
// samples whichever way the file stores them.
XisfResult<SampleBuffer> decode_image(const XisfImageHeader& image, const ReadableFile& file) {
    SampleBuffer samples = VANTU_TRY(read_block_samples(image, file));
    if (image.pixel_storage == PixelStorage::Normal) VANTU_TRY(interleaved_to_planar(samples, image.channels));
    if (image.colour_space == "CIELab") VANTU_TRY(convert_cielab_image(samples, image));
    return samples;
}

// Attributes that describe the block or the pixel layout, which build_metadata leaves out of the
// image attributes. The match is exact, including case.
bool is_block_attribute(std::string_view name) {
    static constexpr std::array<std::string_view, 10> names{"bounds",   "geometry",    "location",   "checksum",
                                                            "subblocks", "byteOrder",  "colorSpace", "compression",
                                                            "sampleFormat", "pixelStorage"};
    return std::ranges::find(names, name) != names.end();
}

// An element with no location, or with one of another form, counts as having nothing to load.
bool names_out_of_header_block(const XisfElement& element) {
    const std::string* location = element.attribute("location");
    if (location == nullptr) return false;
    const std::string_view value = base::trim_white_space(*location);
    return value.starts_with("attachment:") || value.starts_with("url(") || value.starts_with("path(");
}

// Loads the out-of-header blocks of the element and its descendants, depth first.
XisfResult<void> preload_blocks(XisfElement& element, const XisfReadContext& context, const ReadableFile& file) {
    if (names_out_of_header_block(element)) {
        const BlockLocation location = VANTU_TRY(resolve_block_location(element, nullptr, context));
        element.block = VANTU_TRY(read_stored_bytes(location, file));
    }
    // The first failure ends the walk and leaves the blocks loaded so far in place; preload_list
    // then drops the whole element.
    for (XisfElement& child : element.children) VANTU_TRY(preload_blocks(child, context, file));
    return {};
}

// Keeps the elements whose blocks loaded, in their order, and turns each failure into a warning
// instead of an error. A failing descendant costs its whole top-level element, and the warning
// names that element by its id, or by its element name when it has no id.
void preload_list(std::vector<XisfElement>& elements, const XisfReadContext& context, const ReadableFile& file,
                  std::vector<std::string>& warnings) {
    std::vector<XisfElement> loaded;
    loaded.reserve(elements.size());
    for (XisfElement& element : elements) {
        if (auto done = preload_blocks(element, context, file); !done) {
            const std::string* id = element.attribute("id");
            warnings.push_back((id ? *id : element.name) + ": " + done.error().text());
            continue;
        }
        loaded.push_back(std::move(element));
    }
    elements = std::move(loaded);
}

// Moves elements out of both the image and the header, so anything that needs the image's children
// must run before it. Attributes are copied, not moved.
XisfMetadata build_metadata(XisfImageHeader& image, XisfHeader& header, const ReadableFile& file) {
    XisfMetadata metadata;
    for (const auto& [name, value] : image.attributes)
        if (!is_block_attribute(name)) metadata.image_attributes.emplace(name, value);
    metadata.root_attributes = header.root_attributes;
    // Data children are left behind in the image, whose list read_xisf clears afterwards.
    for (XisfElement& child : image.children)
        if (!has_local_name(child, "Data")) metadata.image_elements.push_back(std::move(child));
    metadata.metadata_properties = std::move(header.metadata_properties);
    metadata.global_elements = std::move(header.global_elements);
    preload_list(metadata.image_elements, header.context, file, metadata.warnings);
    preload_list(metadata.metadata_properties, header.context, file, metadata.warnings);
    preload_list(metadata.global_elements, header.context, file, metadata.warnings);
    metadata.width = image.width;
    metadata.height = image.height;
    metadata.channels = image.channels;
    return metadata;
}

// The open file, its header and the first image's header, which holds real samples.
struct OpenedImage {
    ReadableFile file;
    XisfHeader header;
    XisfImageHeader image;
};

// Shared by both public readers, so they refuse the same files, complex images among them. The
// image is moved out of the header's list, while the rest of the header stays usable for the
// metadata.
XisfResult<OpenedImage> open_first_image(const std::filesystem::path& path) {
    ReadableFile file = VANTU_TRY(io_result(ReadableFile::open(path)));
    const std::uint64_t file_size = VANTU_TRY(io_result(file.size()));
    XisfHeader header = VANTU_TRY(read_header(path, file, file_size));
    XisfImageHeader image = VANTU_TRY(take_first_image(header));
    if (is_complex(image.sample_format))
        return std::unexpected(XisfError::unsupported("complex samples; use read_complex_image"));
    return OpenedImage{std::move(file), std::move(header), std::move(image)};
}

}  // namespace

bool has_extension_ci(const std::filesystem::path& path, std::string_view ext) {
    const std::string name = path.filename().native();
    // Rejects names that the UTF-8 conversion would alter, and "..", whose last dot would
    // otherwise give an empty extension.
    if (name.empty() || name == ".." || base::lossy_utf8(name) != name) return false;
    const std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".xish" has none, while "a.b.XISH" has
    // "XISH".
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view found = std::string_view(name).substr(dot + 1);
    return base::equals_ignoring_ascii_case(found, ext);
}

XisfResult<XisfImage> read_xisf(const std::filesystem::path& path, bool include_metadata) {
    OpenedImage opened = VANTU_TRY(open_first_image(path));
    const ReadableFile& file = opened.file;
    XisfHeader& header = opened.header;
    XisfImageHeader& image = opened.image;

    // Samples and cards both read the image header, so they are made before build_metadata empties
    // it.
    XisfImage result{.samples = VANTU_TRY(decode_image(image, file))};
    result.cards = xisf_image_cards(image);
    result.width = image.width;
    result.height = image.height;
    result.channels = image.channels;
    if (include_metadata) result.metadata = build_metadata(image, header, file);
    // Clearing waits until the metadata has copied the attributes and taken the children; the
    // header returned with the image then carries none of them.
    image.data_block = {};
    image.attributes.clear();
    image.children.clear();
    result.image = std::move(image);
    return result;
}

XisfResult<XisfImageHeader> read_xisf_image_header(const std::filesystem::path& path) {
    return VANTU_TRY(open_first_image(path)).image;
}

std::vector<fits::FitsCard> xisf_image_cards(const XisfImageHeader& image) {
    std::vector<fits::FitsCard> cards = image.fits_keywords;
    import_xisf_fits_cards(cards, image);
    return cards;
}

}  // namespace vantu::xisf
