#include "base/json/json_record_reader.hpp"

#include <vector>

#include "base/restrict_false_positive.hpp"
#include "base/result.hpp"

namespace vantu::base {
namespace {

std::string field_list(const JsonRecordShape& shape) {
    std::vector<std::string_view> names;
    for (const JsonField& field : shape.fields) names.push_back(field.name);
    return expected_names_text(names);
}

std::string length_text(std::size_t found, const JsonRecordShape& shape) {
    return "invalid length " + std::to_string(found) + ", expected " + std::string(shape.expecting) + " with " +
           std::to_string(shape.fields.size()) + (shape.fields.size() == 1 ? " element" : " elements");
}

JsonResult<void> read_keyed(JsonPullReader& reader, const JsonRecordShape& shape, const JsonFieldReader& read_field) {
    VANTU_TRY(reader.begin_object());
    std::vector<bool> seen(shape.fields.size(), false);
    while (const auto key = VANTU_TRY(reader.next_key())) {
        std::size_t index = 0;
        while (index < shape.fields.size() && shape.fields[index].name != *key) ++index;
        if (index == shape.fields.size()) {
            if (shape.unknown_keys == UnknownJsonKeys::refuse)
                return std::unexpected(reader.key_error("unknown field `" + *key + "`, expected " + field_list(shape)));
            VANTU_TRY(reader.skip_value());
            continue;
        }
        if (seen[index]) return std::unexpected(reader.key_error("duplicate field `" + *key + "`"));
        seen[index] = true;
        VANTU_TRY(read_field(index, reader));
    }
    for (std::size_t index = 0; index < shape.fields.size(); ++index)
        if (shape.fields[index].required && !seen[index])
            return std::unexpected(reader.error("missing field `" + std::string(shape.fields[index].name) + "`"));
    return {};
}

JsonResult<void> read_positional(JsonPullReader& reader, const JsonRecordShape& shape,
                                 const JsonFieldReader& read_field) {
    VANTU_TRY(reader.begin_array());
    std::size_t count = 0;
    while (VANTU_TRY(reader.next_element())) {
        if (count == shape.fields.size()) {
            // Too long: count the rest to name the length found.
            do {
                VANTU_TRY(reader.skip_value());
                ++count;
            } while (VANTU_TRY(reader.next_element()));
            return std::unexpected(reader.error(length_text(count, shape)));
        }
        VANTU_TRY(read_field(count, reader));
        ++count;
    }
    for (std::size_t index = count; index < shape.fields.size(); ++index)
        if (shape.fields[index].required) return std::unexpected(reader.error(length_text(count, shape)));
    return {};
}

}  // namespace

std::string expected_names_text(std::span<const std::string_view> names) {
    auto quoted = [](std::string_view name) { VANTU_NO_FALSE_RESTRICT_WARNING(return "`" + std::string(name) + "`";) };
    if (names.empty()) return "there are no fields";
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += quoted(names[i]);
    }
    return text;
}

std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names) {
    return "unknown variant `" + std::string(name) + "`, expected " + expected_names_text(names);
}

JsonResult<void> read_json_record(JsonPullReader& reader, const JsonRecordShape& shape,
                                  const JsonFieldReader& read_field) {
    switch (VANTU_TRY(reader.peek_kind())) {
        case JsonValueKind::Object: return read_keyed(reader, shape, read_field);
        case JsonValueKind::Array: return read_positional(reader, shape, read_field);
        default: return std::unexpected(reader.invalid_type(shape.expecting));
    }
}

}  // namespace vantu::base
