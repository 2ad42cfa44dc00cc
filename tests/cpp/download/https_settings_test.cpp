/*
 * Checks two text rules for HTTPS requests: how form fields are encoded into a body, and which
 * strings count as a bare origin.
 */
#include <array>

#include <gtest/gtest.h>

#include "download/form_encoding.hpp"
#include "download/https_settings.hpp"

namespace vantu::download {
namespace {

TEST(FormEncoding, KeepsOnlyTheUnreservedSetAndWritesSpacesAsPlus) {
    const std::array<FormField, 3> fields = {{{"QUERY", "a b*c-d.e_f~g'h,(i)=&+%\xC3\xA9"}, {"EMPTY", ""}, {"K=", "v"}}};
    // Escaping works on bytes, so the two-byte UTF-8 letter becomes %C3%A9. Keys are escaped too,
    // and an empty value keeps its equals sign.
    EXPECT_EQ(form_urlencode(fields), "QUERY=a+b*c-d.e_f%7Eg%27h%2C%28i%29%3D%26%2B%25%C3%A9&EMPTY=&K%3D=v");
    EXPECT_EQ(form_urlencode({}), "");
}

TEST(HttpsOrigin, OnlyAnOriginIsASetting) {
    for (const char* good : {"https://gea.esac.esa.int", "https://127.0.0.1:8443", "https://[::1]:443", "https://a"})
        EXPECT_TRUE(is_https_origin(good)) << good;
    // Ports must lie in 1 to 65535 without a leading zero, and even a lone trailing slash is
    // refused.
    for (const char* bad : {"http://a", "https://", "https://a/", "https://a/tap", "https://a:", "https://a:0",
                            "https://a:65536", "https://a:08", "https://u@a", "https://a?x", "https://[]",
                            "https://a b", "HTTPS://a", "https://[::1]x"})
        EXPECT_FALSE(is_https_origin(bad)) << bad;
}

}  // namespace
}  // namespace vantu::download
