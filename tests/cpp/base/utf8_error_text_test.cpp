/*
 * Checks the message for the first fault in a text, or no message for a valid one. A sequence that
 * the end of the text cuts short is reported as incomplete, other faults as invalid with their
 * length.
 */
#include "base/utf8_error_text.hpp"

#include <gtest/gtest.h>

namespace vantu::base {
namespace {

TEST(Utf8ErrorText, NamesTheFirstFaultAndWhetherTheTextEndsInsideIt) {
    // The length counts the bytes that could still begin a character: E2 28 breaks after one, E2
    // 82 28 after two. ED A0 counts one, as A0 may not follow ED.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"plain \xC3\xA9", std::nullopt},
        {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"a\xE2\x28", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"a\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF0\x90\x80\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xF0", "incomplete utf-8 byte sequence from index 0"},
        {"\xC0", "invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(utf8_error_text(text), message) << text;
}

}  // namespace
}  // namespace vantu::base
