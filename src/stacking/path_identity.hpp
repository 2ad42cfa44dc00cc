#pragma once

// When two paths name the same file: the rule every stacking entry uses for duplicate
// inputs and for an output that would overwrite an input. Paths compare component by
// component, case-sensitively: repeated separators and "." components do not count, ".." does.

#include <filesystem>
#include <optional>
#include <string>

namespace vantu::stacking {

// The components of a path joined by single separators, a root kept as a leading "/":
// equal texts mean component-wise equal paths.
std::string path_component_text(const std::filesystem::path& path);

bool same_path_components(const std::filesystem::path& first, const std::filesystem::path& second);

// The canonical form of the path (absolute, every link resolved); for a path that does not
// exist (yet), the canonical form of its parent ("." when it has none) with its final
// component appended. None when neither can be made.
std::optional<std::filesystem::path> canonical_path_key(const std::filesystem::path& path);

// canonical_path_key, or the path unchanged.
std::filesystem::path canonical_path_or_given(const std::filesystem::path& path);

// The text two paths share exactly when they name one file: the components of
// canonical_path_or_given. Compute it once to compare one path with many.
std::string file_identity(const std::filesystem::path& path);

// Equal components, or else equal file identities.
bool same_file_path(const std::filesystem::path& first, const std::filesystem::path& second);

// The canonical form of a path that resolves (absolute, every link resolved), else none:
// unlike canonical_path_key, a missing file has none.
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path);

// Equal components, or else equal resolved forms; false when either does not resolve. Serves
// a live stack's own inputs and outputs, which name files that exist or do not count.
bool same_file(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace vantu::stacking
