#include "sources/merge_csv_answers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantu::sources {
namespace {

// Short texts: a string's first allocation can be larger than the text asked for.
TEST(MergeCsvAnswers, ShortTextsHaveExactlyTheKeptLines) {
    const std::pair<std::vector<std::string_view>, std::string> cases[] = {
        {{"ra , \"dec\",ruwe\n\n"}, "ra , \"dec\",ruwe\n"},
        {{"ra,dec\n1,2\n", "ra,dec\n1.000001,2\n3,4\n"}, "ra,dec\n1,2\n3,4\n"},
        {{"ra,dec\n1,2\n1,2\n"}, "ra,dec\n1,2\n"},
        {{"", ""}, ""},
    };
    for (const auto& [answers, merged] : cases) {
        EXPECT_EQ(merge_csv_answers(answers), merged);
        EXPECT_EQ(CsvAnswerMerge(answers).size(), merged.size());
    }
}

}  // namespace
}  // namespace vantu::sources
