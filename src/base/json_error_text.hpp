#pragma once

// The reason of a nlohmann-json error without its "[json.exception.parse_error.101] " tag:
// "parse error at line 1, column 3: syntax error while parsing value - …".

#include <exception>
#include <string>
#include <string_view>

namespace vantu::base {

inline std::string json_error_reason(const std::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with('[')) {
        const std::size_t end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

}  // namespace vantu::base
