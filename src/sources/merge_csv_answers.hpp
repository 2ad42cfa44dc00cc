#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantu::sources {

// TAP CSV answers of overlapping sky regions joined into one CSV text with the first answer's
// header: a row whose ra and dec read as numbers is dropped when a kept row lies within 1e-5
// degrees of it; any other row is dropped when its text was seen before. Kept rows keep
// their order. Empty answers add nothing. The lines borrow the answers.
class CsvAnswerMerge {
public:
    explicit CsvAnswerMerge(std::span<const std::string_view> answers);

    // The length of the merged text: every kept line followed by LF.
    std::size_t size() const { return size_; }
    // Writes the size() bytes of the merged text to `text`, on the pool.
    void write(char* text) const;

private:
    std::vector<std::string_view> lines_;  // the header first, then the kept rows
    std::size_t size_ = 0;
};

std::string merge_csv_answers(std::span<const std::string_view> answers);

}  // namespace vantu::sources
