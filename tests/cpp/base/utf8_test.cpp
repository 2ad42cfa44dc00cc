#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace vantu::base {
namespace {

// Each invalid sequence becomes one U+FFFD per maximal valid prefix, as Python's
// errors="replace" decodes.
TEST(Utf8, LossyFormReplacesMaximalInvalidPrefixes) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"a\xff" "b", "a" + r + "b"},
        {"\xE2\x82", r},
        {"\xE2\x82" "a", r + "a"},
        {"\xED\xA0\x80", r + r + r},  // a surrogate
        {"\xF0\x90\x80", r},
        {"\xC0\xAF", r + r},  // overlong
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xE0\x80\x80", r + r + r},
        {"ok \xC3\xA9 \xF0\x9F\x98\x80", "ok \xC3\xA9 \xF0\x9F\x98\x80"},
        {"", ""},
    };
    for (const auto& [text, lossy] : cases) {
        EXPECT_EQ(lossy_utf8(text), lossy) << text;
        EXPECT_EQ(is_valid_utf8(text), text == lossy) << text;
    }
}

}  // namespace
}  // namespace vantu::base
