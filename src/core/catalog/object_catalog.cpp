/*
 * Opens an object catalog by its first 8 bytes and hands back whichever of three layouts they
 * announce. The stream layout is read on from the same buffered file into memory, while the other
 * two map the path afresh and leave the parsing to their own openers. Failures travel up as
 * CatalogIoError through VANTU_TRY, and only the public open_object_catalog adds the path. Detail
 * records stored in a file are served separately by read_object_details.
 */
#include "core/catalog/object_catalog.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/little_endian.hpp"
#include "base/path_display.hpp"
#include "base/result.hpp"
#include "base/utf8_error_text.hpp"
#include "platform/files/input_file.hpp"

#include <sys/stat.h>

namespace vantu::core::catalog {
namespace {

constexpr std::size_t read_buffer_size = 8192;
// One kind byte, two doubles, four floats and two empty texts of a 2-byte length each: 1 + 16 + 16
// + 4 = 37.
constexpr std::uint64_t smallest_v1_record = 37;

CatalogIoError errno_error(int error) { return system_io_error(std::system_category().message(error)); }

// The file read front to back through an 8 KiB buffer.
class BufferedFile {
public:
    static std::expected<BufferedFile, CatalogIoError> open(const std::filesystem::path& path) {
        auto stream = platform::open_input_stream(path);
        if (!stream) return std::unexpected(system_io_error(stream.error().message()));
        std::FILE* file = *stream;
        // Takes ownership before anything else can fail, so the early return below closes the
        // stream.
        BufferedFile opened(file);
        struct stat status {};
        if (::fstat(::fileno(file), &status) != 0) return std::unexpected(errno_error(errno));
        // The buffer has to be set before the first read on the stream.
        std::setvbuf(file, nullptr, _IOFBF, read_buffer_size);
        opened.length_ = static_cast<std::uint64_t>(status.st_size);
        return opened;
    }

    std::uint64_t length() const { return length_; }

    std::expected<void, CatalogIoError> read_exact(void* into, std::size_t count) {
        if (count == 0) return {};
        if (std::fread(into, 1, count, file_.get()) == count) return {};
        // A short read is either a device error or the end of the file; only the first leaves a
        // meaningful errno.
        if (std::ferror(file_.get())) return std::unexpected(errno_error(errno));
        return std::unexpected(system_io_error("failed to fill whole buffer"));
    }

    template <class T>
    std::expected<T, CatalogIoError> read_le() {
        std::byte bytes[sizeof(T)];
        VANTU_TRY(read_exact(bytes, sizeof bytes));
        return base::load_little_endian<T>(bytes);
    }

    std::expected<std::string, CatalogIoError> read_text() {
        // A 16-bit byte count precedes the text, which has no terminator, so a text holds at most
        // 65535 bytes.
        const auto length = VANTU_TRY(read_le<std::uint16_t>());
        std::string text(length, '\0');
        VANTU_TRY(read_exact(text.data(), length));
        if (auto error = base::utf8_error_text(text)) return std::unexpected(invalid_catalog_data(std::move(*error)));
        return text;
    }

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    explicit BufferedFile(std::FILE* file) : file_(file) {}

    std::unique_ptr<std::FILE, Closer> file_;
    std::uint64_t length_ = 0;
};

// Sizes are present only when positive: 0, negative and NaN all mean none.
std::optional<float> present_if_positive(float value) {
    // Written as a negated comparison because NaN fails every comparison; `value <= 0` would let
    // it through as a size.
    if (!(value > 0.0f)) return std::nullopt;
    return value;
}

// The file is read strictly forward, so the order of these statements is the record layout.
// Swapping two of them, or skipping a field, shifts everything after it, including the following
// records.
std::expected<CatalogObject, CatalogIoError> read_v1_record(BufferedFile& file) {
    CatalogObject object;
    object.kind = clamp_object_kind(VANTU_TRY(file.read_le<std::uint8_t>()));
    object.ra_deg = VANTU_TRY(file.read_le<double>());
    object.dec_deg = VANTU_TRY(file.read_le<double>());
    object.magnitude = absent_if_nan(VANTU_TRY(file.read_le<float>()));
    object.major_axis_arcmin = present_if_positive(VANTU_TRY(file.read_le<float>()));
    object.minor_axis_arcmin = present_if_positive(VANTU_TRY(file.read_le<float>()));
    object.position_angle_deg = absent_if_nan(VANTU_TRY(file.read_le<float>()));
    object.designation = VANTU_TRY(file.read_text());
    object.common_name = VANTU_TRY(file.read_text());
    return object;
}

std::expected<ObjectList, CatalogIoError> read_object_list(BufferedFile& file) {
    const auto count = VANTU_TRY(file.read_le<std::uint32_t>());
    // The 12 bytes are the magic and the count itself. An 86-byte file has room for (86 - 12) / 37
    // = 2 records, so a count of 3 is refused before it can drive the reserve below. Files shorter
    // than 12 bytes are handled apart because the unsigned subtraction would wrap.
    const std::uint64_t room = file.length() < 12 ? 0 : (file.length() - 12) / smallest_v1_record;
    VANTU_RETURN_IF(count > room, invalid_catalog_data("object count cannot fit in the catalog file"));
    ObjectList list;
    list.objects.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) list.objects.push_back(VANTU_TRY(read_v1_record(file)));
    list.details.reserve(count);
    for (std::size_t i = 0; i < list.objects.size(); ++i) {
        const CatalogObject& object = list.objects[i];
        // The stream layout stores no object id, and read_v1_record sets none, so the first object
        // is known as "legacy:ordinal:0". Such an id depends on file order and changes when
        // records are inserted or moved.
        const std::string member_id =
            object.object_id.empty() ? "legacy:ordinal:" + std::to_string(i) : object.object_id;
        list.details.push_back(object_details_from_record(object, member_id));
    }
    return list;
}

std::expected<SharedMemoryMap, CatalogIoError> map_file(const std::filesystem::path& path) {
    auto map = platform::ReadOnlyMemoryMap::open(path);
    if (!map) return std::unexpected(system_io_error(std::move(map).error()));
    return std::make_shared<const platform::ReadOnlyMemoryMap>(std::move(*map));
}

std::expected<ObjectCatalog, CatalogIoError> open_catalog(const std::filesystem::path& path) {
    auto file = VANTU_TRY(BufferedFile::open(path));
    char magic[8];
    // A file shorter than 8 bytes fails here with a read error, not with the "not a vantu object
    // catalog" message.
    VANTU_TRY(file.read_exact(magic, sizeof magic));
    if (std::memcmp(magic, "VANTUOB3", 8) == 0) {
        SharedMemoryMap map = VANTU_TRY(map_file(path));
        // Taken before the call because the map is moved into its arguments, whose evaluation
        // order is not fixed. Here the table is the whole file, starting at offset 0.
        const std::uint64_t length = map->size();
        return ObjectCatalog{VANTU_TRY(open_object_table(std::move(map), 0, length))};
    }
    // The stream now stands just past the magic, where read_object_list expects the object count.
    if (std::memcmp(magic, "VANTUOB1", 8) == 0) return ObjectCatalog{VANTU_TRY(read_object_list(file))};
    // All 8 bytes are compared, including the zero, which keeps this magic apart from the two that
    // end in a digit.
    if (std::memcmp(magic, "VANTUOB\0", 8) == 0) {
        return ObjectCatalog{VANTU_TRY(open_sectioned_object_catalog(VANTU_TRY(map_file(path))))};
    }
    return std::unexpected(invalid_catalog_data("not a vantu object catalog"));
}

}  // namespace

std::string ObjectCatalogOpenError::text() const { return base::display_path(path) + ": " + error.text; }

std::expected<ObjectCatalog, ObjectCatalogOpenError> open_object_catalog(const std::filesystem::path& path) {
    auto catalog = open_catalog(path);
    if (!catalog) return std::unexpected(ObjectCatalogOpenError{path, std::move(catalog).error()});
    return std::move(*catalog);
}

std::expected<std::optional<ObjectDetails>, CatalogIoError> read_object_details(const ObjectCatalog& catalog,
                                                                                std::uint64_t index) {
    const auto* sectioned = std::get_if<SectionedObjectCatalog>(&catalog.layout);
    // The other layouts answer none for whatever index is given, without a range check. Details
    // derived for a stream catalog are in ObjectList::details and are not looked up here.
    if (sectioned == nullptr) return std::nullopt;
    return read_stored_object_details(*sectioned, index);
}

}  // namespace vantu::core::catalog
