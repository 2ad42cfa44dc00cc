#pragma once

// The catalog files `fetch_catalogs` knows, and the selections made of their names.

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "download/bundle/catalog_fetch_config.hpp"

namespace vantu::download {

// In the order the unknown-dataset message lists them.
inline constexpr std::array<std::string_view, 12> catalog_dataset_names = {
    "blind-gaia16.idx", "stars-gaia-photometry.bin", "minor-bodies.bin",       "object-distances.bin",
    "objects.bin",      "star-distances.bin",        "stars-deep-gaia17.bin", "stars-deep-gaia20.bin",
    "stars-gaia.bin",   "stars-lite-tycho2.bin",     "stars-lite-tycho2.ids.bin", "transients.bin"};

// The lightweight solver catalog and the annotation data.
CatalogSelection default_catalog_selection();

// The one name as an explicit set, "all" as the standard bundle; or the unknown-dataset text.
std::expected<CatalogSelection, std::string> selection_of_dataset(std::string_view name);

// The names as one explicit set (repeats count once); or the text of the empty list or of
// the first unknown name.
std::expected<CatalogSelection, std::string> selection_of_datasets(std::span<const std::string> names);

}  // namespace vantu::download
