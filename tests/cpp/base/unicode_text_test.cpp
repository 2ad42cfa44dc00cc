#include "base/unicode_text.hpp"

#include <gtest/gtest.h>

namespace vantu::base {
namespace {

TEST(UnicodeText, LossyDecodingReplacesMaximalInvalidSubparts) {
    EXPECT_EQ(decode_utf8_lossy("plain"), "plain");
    EXPECT_EQ(decode_utf8_lossy("caf\xc3\xa9"), "caf\xc3\xa9");
    // A truncated three-byte sequence is one replacement; a stray continuation byte is one each.
    EXPECT_EQ(decode_utf8_lossy("a\xe2\x82z"), "a\xef\xbf\xbdz");
    EXPECT_EQ(decode_utf8_lossy("\x80\x80"), "\xef\xbf\xbd\xef\xbf\xbd");
    // Overlong forms and surrogates are invalid from their lead byte on.
    EXPECT_EQ(decode_utf8_lossy("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(decode_utf8_lossy("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(decode_utf8_lossy("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(decode_utf8_lossy("\xf4\x90\x80\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(UnicodeText, TrimsUnicodeWhitespace) {
    EXPECT_EQ(trim_whitespace(" \t x y \r\n"), "x y");
    EXPECT_EQ(trim_whitespace("\u00a0\u3000x\u2029\u0085"), "x");
    EXPECT_EQ(trim_whitespace_end("  x\u200a "), "  x");
    EXPECT_EQ(trim_whitespace("\u200bx"), "\u200bx");  // zero-width space is not White_Space
    EXPECT_EQ(trim_whitespace("   "), "");
    EXPECT_EQ(trim_whitespace("x\xef\xbf\xbd"), "x\xef\xbf\xbd");
}

}  // namespace
}  // namespace vantu::base
