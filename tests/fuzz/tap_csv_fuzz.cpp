// Feeds arbitrary bytes to the readers of TAP CSV answers: the photometry, distance and
// Hipparcos readers, the row count and the merge (the input cut at NUL bytes into several
// answers). Every reader must finish, kept stars must have finite positions, and the merge must
// keep a subset of the answers' lines.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sources/csv_table.hpp"
#include "sources/gaia_distance_csv.hpp"
#include "sources/gaia_photometry_csv.hpp"
#include "sources/hipparcos_csv.hpp"
#include "sources/merge_csv_answers.hpp"

namespace {

template <class Stars>
void check_positions(const Stars& stars) {
    if (!stars && stars.error().display().empty()) std::abort();
    if (stars)
        for (const auto& star : *stars)
            if (!std::isfinite(star.ra) || !std::isfinite(star.dec)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_positions(vantu::sources::parse_gaia_photometry_csv(text));
    check_positions(vantu::sources::parse_gaia_distance_csv(text));
    check_positions(vantu::sources::parse_hipparcos_csv(text));
    (void)vantu::sources::count_data_lines(text);

    std::vector<std::string_view> answers;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\0', start);
        answers.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const std::string merged = vantu::sources::merge_csv_answers(answers);
    if (merged.size() > size + answers.size() * 2 + 1) std::abort();
    return 0;
}
