#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/quoted_text.hpp"

namespace vantu::base {
namespace {

TEST(DebugText, EscapesWhatIsNotPrintable) {
    const std::pair<std::string, std::string> cases[] = {
        {"Ha", "\"Ha\""},
        {" ZWO ASI294MC ", "\" ZWO ASI294MC \""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("t\tr\rn\nz\0", 8), "\"t\\tr\\rn\\nz\\0\""},
        {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
        {"\xC2\x85", "\"\\u{85}\""},                     // NEL: a control character
        {"\xC2\xA0x", "\"\\u{a0}x\""},                   // no-break space: Zs other than the space
        {"\xE2\x80\x8B", "\"\\u{200b}\""},               // zero-width space: Cf
        {"\xE2\x80\xA8", "\"\\u{2028}\""},               // line separator
        {"\xEE\x80\x80", "\"\\u{e000}\""},               // private use
        {"\xCD\xB8", "\"\\u{378}\""},                    // unassigned
        {"e\xCC\x81", "\"e\\u{301}\""},                  // combining acute accent
        {"\xC3\xA9t\xC3\xA9 \xCE\xB1 \xE6\x98\x9F", "\"\xC3\xA9t\xC3\xA9 \xCE\xB1 \xE6\x98\x9F\""},
        {"\xF0\x9F\x94\xAD", "\"\xF0\x9F\x94\xAD\""},    // emoji stays
        {"a\xFF", "\"a\xEF\xBF\xBD\""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(debug_text(text), expected) << text;
}

TEST(DebugText, QuotedTextKeepsItsOwnRules) {
    // The message form escapes controls only and writes NUL as \u{0}.
    EXPECT_EQ(quoted_text(std::string("\0\xC2\xA0", 3)), "\"\\u{0}\xC2\xA0\"");
}

}  // namespace
}  // namespace vantu::base
