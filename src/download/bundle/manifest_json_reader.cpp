/*
 * Reads the manifest's JSON in one pass, without building a JSON tree, and reports refusals with a
 * line and column. nlohmann's parser pulls bytes through TrackedIterator and calls ManifestEvents
 * for each value, key and bracket; an event that returns false stops the parse. ManifestEvents is
 * a small state machine: where_ is the enclosing container, pending_ the field whose value comes
 * next, and skip_depth_ the nesting inside an ignored value. The iterators and the events share
 * one "seen" pointer, which places the errors. Only shape and types are judged here, not the
 * meaning of the values.
 */
#include "download/bundle/manifest_json_reader.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/quoted_text.hpp"

namespace vantu::download {
namespace {

using nlohmann::json;

// A pointer into the manifest that records the last byte the JSON lexer looked at, so that
// the events' refusals can say where reading stopped.
class TrackedIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Copies keep the same `seen` slot, so the parser may copy the iterator freely and the
    // position is still recorded in one place.
    TrackedIterator(const char* at, const char** seen) : at_(at), seen_(seen) {}
    reference operator*() const {
        *seen_ = at_;
        return *at_;
    }
    TrackedIterator& operator++() {
        ++at_;
        return *this;
    }
    TrackedIterator operator++(int) {
        TrackedIterator before = *this;
        ++at_;
        return before;
    }
    bool operator==(const TrackedIterator& other) const { return at_ == other.at_; }

private:
    const char* at_;
    const char** seen_;
};

// " at line L column C" of the byte at `offset` (0-based; columns count bytes from 1).
std::string place(std::string_view data, std::size_t offset) {
    offset = std::min(offset, data.size());
    const std::string_view before = data.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

// `none` means no value is awaited; `skip` marks a field that no table lists, whose value is read
// and dropped.
enum class Field { none, skip, version, files, transports, name, key, encoding, bytes, sha256 };

struct FieldName {
    std::string_view text;
    Field field;
};

// Each object's fields in the order a missing one is reported.
constexpr std::array<FieldName, 3> document_fields = {{{"version", Field::version}, {"files", Field::files},
                                                       {"transports", Field::transports}}};
// The optional field must stay last, because end_object requires just the first three entries.
constexpr std::array<FieldName, 4> file_fields = {
    {{"name", Field::name}, {"bytes", Field::bytes}, {"sha256", Field::sha256}, {"key", Field::key}}};
constexpr std::array<FieldName, 5> transport_fields = {{{"name", Field::name}, {"encoding", Field::encoding},
                                                        {"key", Field::key}, {"bytes", Field::bytes},
                                                        {"sha256", Field::sha256}}};

// `files` and `transports` are the arrays, `file` and `transport` one object inside them.
enum class Where { start, document, files, file, transports, transport, finished };

class ManifestEvents {
public:
    ManifestEvents(std::string_view data, const char** seen) : data_(data), seen_(seen) {}

    bool null() { return scalar("null", Value::null); }
    bool boolean(bool value) { return scalar(value ? "boolean `true`" : "boolean `false`", Value::other); }
    // nlohmann sends integers without a minus sign to number_unsigned, so what arrives here was
    // written with one.
    bool number_integer(json::number_integer_t value) {
        return scalar("integer `" + std::to_string(value) + "`", Value::negative);
    }
    bool number_unsigned(json::number_unsigned_t value) {
        // The value is set aside first because scalar receives only its description and kind, and
        // reads the number from this member.
        unsigned_value_ = value;
        return scalar("integer `" + std::to_string(value) + "`", Value::unsigned_integer);
    }
    // Integers too large for 64 bits also arrive here, so 18446744073709551616 as a size is
    // refused as a floating point value.
    bool number_float(json::number_float_t, const std::string& text) {
        return scalar("floating point `" + text + "`", Value::other);
    }
    bool string(std::string& value) {
        text_value_ = std::move(value);
        return scalar("string " + base::quoted_text(text_value_), Value::string);
    }
    bool binary(json::binary_t&) { return scalar("binary data", Value::other); }

    bool start_object(std::size_t) {
        // Inside an ignored value only the depth is counted, so its brackets cannot disturb
        // where_.
        if (skip_depth_ > 0) return ++skip_depth_, true;
        switch (where_) {
            case Where::start: return enter(Where::document);
            // Both the record and its flags start afresh; otherwise an absent key could keep a
            // value from the file before, and a repeated name would look like a duplicate field.
            case Where::files: file_ = {}, record_seen_ = {}; return enter(Where::file);
            case Where::transports: transport_ = {}, record_seen_ = {}; return enter(Where::transport);
            default: return composite_value("map");
        }
    }
    bool end_object() {
        if (skip_depth_ > 0) return --skip_depth_, true;
        switch (where_) {
            case Where::document:
                // Only version and files are required; a document without transports gets an empty
                // list.
                if (!all_present(document_fields, document_seen_, 2)) return false;
                return enter(Where::finished);
            case Where::file:
                if (!all_present(file_fields, record_seen_, 3)) return false;
                document_.files.push_back(std::move(file_));
                return enter(Where::files);
            case Where::transport:
                if (!all_present(transport_fields, record_seen_, 5)) return false;
                document_.transports.push_back(std::move(transport_));
                return enter(Where::transports);
            default: return true;
        }
    }
    bool start_array(std::size_t) {
        if (skip_depth_ > 0) return ++skip_depth_, true;
        if (where_ == Where::document && pending_ == Field::files) return enter(Where::files);
        if (where_ == Where::document && pending_ == Field::transports) return enter(Where::transports);
        return composite_value("sequence");
    }
    bool end_array() {
        if (skip_depth_ > 0) return --skip_depth_, true;
        // An array that is not being skipped is files or transports, and both belong directly to
        // the document.
        return enter(Where::document);
    }
    bool key(std::string& name) {
        if (skip_depth_ > 0) return true;
        // The document's flags are separate because they must outlast the records read in between.
        // A field repeated after the files array is still caught.
        auto& seen = where_ == Where::document ? document_seen_ : record_seen_;
        const auto look_up = [&](auto& table) {
            for (std::size_t i = 0; i < table.size(); ++i)
                if (table[i].text == name) {
                    if (seen[i]) return fail("duplicate field `" + name + "`");
                    seen[i] = true;
                    pending_ = table[i].field;
                    return true;
                }
            // Unknown fields are tolerated, even repeated ones, since no flag is kept for them.
            pending_ = Field::skip;
            return true;
        };
        if (where_ == Where::document) return look_up(document_fields);
        if (where_ == Where::file) return look_up(file_fields);
        return look_up(transport_fields);
    }
    bool parse_error(std::size_t position, const std::string&, const json::exception& error) {
        // nlohmann's text reads "[json.exception...] parse error at line L, column C: what".
        std::string_view what = error.what();
        // Cuts away nlohmann's own prefix and position, since place adds the position in this
        // reader's form. A text without that pattern is kept whole.
        if (const std::size_t column = what.find(", column "); column != std::string_view::npos)
            if (const std::size_t colon = what.find(": ", column); colon != std::string_view::npos)
                what.remove_prefix(colon + 2);
        // nlohmann counts the bytes read, so the offending byte's offset is one less; the test for
        // 0 keeps the subtraction from wrapping around.
        message_ = std::string(what) + place(data_, position == 0 ? 0 : position - 1);
        return false;
    }

    bool finished() const { return where_ == Where::finished; }
    std::string take_message() && { return std::move(message_); }
    BundleManifestDocument take_document() && { return std::move(document_); }

private:
    enum class Value { null, negative, unsigned_integer, string, other };

    bool enter(Where where) {
        where_ = where;
        // The field that led into a container is settled on entering it, and none is awaited on
        // leaving.
        pending_ = Field::none;
        return true;
    }

    bool fail(std::string message) {
        // `seen` points at the last byte the lexer read, so the place given is usually the end of
        // the refused value or name, not its start.
        message_ = std::move(message) + place(data_, static_cast<std::size_t>(*seen_ - data_.data()));
        return false;
    }

    // `wrong_value` is for a value of the right type but outside the range, such as a negative
    // size.
    bool refuse(const std::string& found, std::string_view expected, bool wrong_value = false) {
        return fail(std::string(wrong_value ? "invalid value: " : "invalid type: ") + found + ", expected " +
                    std::string(expected));
    }

    std::string_view expected_of(Field field) const {
        switch (field) {
            case Field::files:
            case Field::transports: return "a sequence";
            case Field::bytes: return "an unsigned 64-bit integer";
            case Field::key: return where_ == Where::file ? "a string or null" : "a string";
            default: return "a string";
        }
    }

    bool composite_value(const std::string& found) {
        if (where_ == Where::start) return refuse(found, "a manifest object");
        if (where_ == Where::files) return refuse(found, "a file object");
        if (where_ == Where::transports) return refuse(found, "a transport object");
        // Starts the count for an ignored object or array. For {"a": [1]} the depth runs 1, 2, 1,
        // 0, and the next key is then read normally.
        if (pending_ == Field::skip) return skip_depth_ = 1, true;
        return refuse(found, expected_of(pending_));
    }

    bool scalar(const std::string& found, Value value) {
        if (skip_depth_ > 0) return true;
        if (where_ == Where::start) return refuse(found, "a manifest object");
        if (where_ == Where::files) return refuse(found, "a file object");
        if (where_ == Where::transports) return refuse(found, "a transport object");
        // The field is cleared as it is read, so one key takes exactly one value.
        const Field field = std::exchange(pending_, Field::none);
        switch (field) {
            case Field::skip: return true;
            case Field::bytes:
                if (value != Value::unsigned_integer) return refuse(found, expected_of(field), value == Value::negative);
                (where_ == Where::file ? file_.bytes : transport_.bytes) = unsigned_value_;
                return true;
            case Field::key:
                // A null key in a file leaves the optional empty, the same as leaving the field
                // out. In a transport it falls through and is refused.
                if (where_ == Where::file && value == Value::null) return true;
                [[fallthrough]];
            case Field::version:
            case Field::name:
            case Field::encoding:
            case Field::sha256:
                if (value != Value::string) return refuse(found, expected_of(field));
                store_text(field);
                return true;
            default: return refuse(found, expected_of(field));
        }
    }

    // The final branches can assume sha256, because scalar passes on only text fields and each
    // object's table limits which of them can occur.
    void store_text(Field field) {
        std::string text = std::move(text_value_);
        if (where_ == Where::document) {
            document_.version = std::move(text);
        } else if (where_ == Where::file) {
            if (field == Field::name) file_.name = std::move(text);
            else if (field == Field::key) file_.key = std::move(text);
            else file_.sha256 = std::move(text);
        } else {
            if (field == Field::name) transport_.name = std::move(text);
            else if (field == Field::encoding) transport_.encoding = std::move(text);
            else if (field == Field::key) transport_.key = std::move(text);
            else transport_.sha256 = std::move(text);
        }
    }

    // The first `required` fields of the table must have been seen.
    template <std::size_t N>
    bool all_present(const std::array<FieldName, N>& table, const std::array<bool, 5>& seen, std::size_t required) {
        // Relies on the table listing its required fields first, with seen[i] belonging to
        // table[i].
        for (std::size_t i = 0; i < required; ++i)
            if (!seen[i]) return fail("missing field `" + std::string(table[i].text) + "`");
        return true;
    }

    std::string_view data_;
    // Points to the caller's variable, which must outlive this object, as must the bytes behind
    // data_.
    const char** seen_;
    Where where_ = Where::start;
    Field pending_ = Field::none;
    int skip_depth_ = 0;
    std::array<bool, 5> document_seen_{};
    std::array<bool, 5> record_seen_{};  // of the file or transport being read
    std::uint64_t unsigned_value_ = 0;
    std::string text_value_;
    ManifestFile file_;
    ManifestTransport transport_;
    BundleManifestDocument document_;
    std::string message_;
};

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::expected<BundleManifestDocument, std::string> read_manifest_json(std::string_view data) {
    const char* seen = data.data();
    ManifestEvents events(data, &seen);
    // The last argument turns strict mode off, so the parser stops after the first complete value
    // and leaves the rest to the loop below.
    const bool read = json::sax_parse(TrackedIterator(data.data(), &seen),
                                      TrackedIterator(data.data() + data.size(), &seen), &events,
                                      json::input_format_t::json, false);
    if (!read || !events.finished()) return std::unexpected(std::move(events).take_message());
    // The last byte looked at is the closing brace, so the unread part starts one after it. White
    // space may follow, but a second value is refused at its first byte.
    const std::size_t end = data.empty() ? 0 : static_cast<std::size_t>(seen - data.data()) + 1;
    for (std::size_t at = end; at < data.size(); ++at)
        if (!is_json_white_space(data[at])) return std::unexpected("trailing characters" + place(data, at));
    return std::move(events).take_document();
}

}  // namespace vantu::download
