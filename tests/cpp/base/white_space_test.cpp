/*
 * Checks trimming at both ends and at the end alone, on ASCII and multi-byte white space, with
 * inner bytes kept.
 */
#include "base/white_space.hpp"

#include <gtest/gtest.h>

namespace vantu::base {
namespace {

TEST(WhiteSpace, TrimsAsciiAndUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space(" \t\r\n 12.5 \v\f"), "12.5");
    EXPECT_EQ(trim_white_space("\u00a0\u3000RA---TAN\u2009\u0085"), "RA---TAN");
    EXPECT_EQ(trim_white_space("\u200b12\u200b"), "\u200b12\u200b");  // zero width space is not white space
    EXPECT_EQ(trim_white_space("a\u00e9"), "a\u00e9");
    EXPECT_EQ(trim_white_space("\u00a0"), "");
    EXPECT_EQ(trim_white_space(""), "");
    // The stray bytes at either end aren't white space, so they also shield the spaces inside
    // them.
    EXPECT_EQ(trim_white_space("\x80 x \xe2\x80"), "\x80 x \xe2\x80");  // broken sequences stay
}

TEST(WhiteSpace, TrimsTheEndOnly) {
    EXPECT_EQ(trim_white_space_end("  lead\u200a \t"), "  lead");
    EXPECT_EQ(trim_white_space_end("\u3000"), "");
}

}  // namespace
}  // namespace vantu::base
