#pragma once

// What every Gaia row must have to be kept: a usable position and G magnitude.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "sources/csv_table.hpp"

namespace vantu::sources {

struct GaiaRowFields {
    double ra;
    double dec;
    double g;
};

inline std::optional<GaiaRowFields> gaia_row_fields(const std::vector<std::string_view>& fields, std::size_t ra,
                                                    std::size_t dec, std::size_t g) {
    const std::optional<double> ra_value = usable_number(fields, ra);
    const std::optional<double> dec_value = usable_number(fields, dec);
    const std::optional<double> g_value = usable_number(fields, g);
    if (!ra_value || !dec_value || !g_value) return std::nullopt;
    return GaiaRowFields{*ra_value, *dec_value, *g_value};
}

}  // namespace vantu::sources
