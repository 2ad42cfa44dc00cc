/*
 * Turns dataset names into catalog selections, checking each caller-given name other than "all"
 * against the fixed name table first. Both selection functions share one check, so an unknown name
 * gives the same text from either.
 */
#include "download/catalog/catalog_datasets.hpp"

#include <algorithm>

#include "base/quoted_text.hpp"

namespace vantu::download {
namespace {

std::expected<void, std::string> check_dataset_name(std::string_view name) {
    if (std::find(catalog_dataset_names.begin(), catalog_dataset_names.end(), name) != catalog_dataset_names.end())
        return {};
    std::string known;
    for (const std::string_view dataset : catalog_dataset_names) {
        if (!known.empty()) known += ", ";
        known += dataset;
    }
    return std::unexpected("unknown dataset " + base::debug_text(name) + "; known datasets: " + known);
}

}  // namespace

CatalogSelection default_catalog_selection() {
    return {std::set<std::string>{"minor-bodies.bin", "objects.bin", "stars-lite-tycho2.bin", "transients.bin"}};
}

std::expected<CatalogSelection, std::string> selection_of_dataset(std::string_view name) {
    // Tested before the table, which has no "all" entry. The result is a default-made selection,
    // not a set listing the twelve names.
    if (name == "all") return CatalogSelection{};
    if (auto known = check_dataset_name(name); !known) return std::unexpected(std::move(known).error());
    return CatalogSelection{std::set<std::string>{std::string(name)}};
}

std::expected<CatalogSelection, std::string> selection_of_datasets(std::span<const std::string> names) {
    if (names.empty()) return std::unexpected(std::string("datasets list is empty"));
    std::set<std::string> set;
    // "all" has no special meaning in a list: it fails here as an unknown dataset. The first bad
    // name ends the call, so no partial set is returned.
    for (const std::string& name : names) {
        if (auto known = check_dataset_name(name); !known) return std::unexpected(std::move(known).error());
        set.insert(name);
    }
    return CatalogSelection{std::move(set)};
}

}  // namespace vantu::download
