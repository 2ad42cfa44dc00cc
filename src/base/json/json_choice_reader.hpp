#pragma once

// Unit choices in JSON: a string naming the choice, or the one-key object {"name":null}.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/json/json_pull_reader.hpp"
#include "base/json/json_record_reader.hpp"
#include "base/result.hpp"

namespace vantu::base {

// The index of the variant a string names, or the unknown-variant error at the string.
inline JsonResult<std::size_t> read_variant_name(JsonPullReader& reader, std::span<const std::string_view> names) {
    if (VANTU_TRY(reader.peek_kind()) != JsonValueKind::String)
        return std::unexpected(reader.invalid_type("variant identifier"));
    const std::string name = VANTU_TRY(reader.read_string());
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return std::unexpected(reader.error(unknown_variant_text(name, names)));
}

template <class Choice>
JsonResult<Choice> read_plain_choice(JsonPullReader& reader, std::span<const std::string_view> names) {
    if (VANTU_TRY(reader.peek_kind()) != JsonValueKind::Object)
        return static_cast<Choice>(VANTU_TRY(read_variant_name(reader, names)));
    VANTU_TRY(reader.begin_object());
    const auto key = VANTU_TRY(reader.next_key());
    if (!key) return std::unexpected(reader.error("invalid length 0, expected map with a single key"));
    std::size_t index = 0;
    while (index < names.size() && names[index] != *key) ++index;
    if (index == names.size()) return std::unexpected(reader.key_error(unknown_variant_text(*key, names)));
    if (!VANTU_TRY(reader.take_null())) return std::unexpected(reader.invalid_type("null"));
    if (VANTU_TRY(reader.next_key())) return std::unexpected(reader.key_error("expected map with a single key"));
    return static_cast<Choice>(index);
}

}  // namespace vantu::base
