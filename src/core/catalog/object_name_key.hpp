#pragma once

// Name keys: the form under which the object catalog files names, so that "M 31", "m031" and
// "M-031" find one object. Letters and digits only, upper case, the first number without
// leading zeros; "SH2" counts as a prefix, so "Sh 2-155" keys as "SH2155".

#include <string>
#include <string_view>

namespace vantu::core::catalog {

// Keeps the characters that are alphabetic or numeric in the Unicode sense, each replaced by
// its full upper-case mapping ('ß' becomes "SS"), then strips the leading zeros of the first
// number. Bytes that are not UTF-8 are dropped. Never fails; may be empty.
std::string normalize_object_name(std::string_view name);

}  // namespace vantu::core::catalog
