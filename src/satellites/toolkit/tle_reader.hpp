#pragma once

// Readers of single TLE records. Fixed columns, assumed-decimal exponent fields, Alpha-5
// catalog numbers; checksums are not checked. Both lines must be at least 69 bytes long and
// carry the same catalog number.

#include <expected>
#include <string>
#include <string_view>

#include "satellites/toolkit/tle_record.hpp"

namespace vantu::satellites::toolkit {

// A two-line record; its name is empty.
std::expected<TleRecord, std::string> read_two_line_record(std::string_view line1, std::string_view line2);

// A three-line record: the name line, less one leading "0 ", becomes the name.
std::expected<TleRecord, std::string> read_three_line_record(std::string_view name_line, std::string_view line1,
                                                             std::string_view line2);

}  // namespace vantu::satellites::toolkit
