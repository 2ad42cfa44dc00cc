/*
 * Reduces paths to comparable text, first by spelling and then by what the file system resolves.
 * same_file_path falls back on canonical_path_key, which also gives a file not yet created an
 * identity through its parent folder, while same_file accepts only paths that resolve completely.
 * Results of the resolving functions depend on the links and files present at the time of the
 * call.
 */
#include "stacking/path_identity.hpp"

#include <cstdlib>
#include <memory>

#include "base/restrict_false_positive.hpp"
#include "platform/files/containing_folder.hpp"

namespace vantu::stacking {
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
    // With a null buffer realpath allocates the result itself, so it must be released with free.
    // It returns null when a component is missing or cannot be reached.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
}

std::string path_component_text(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::string joined;
    if (!text.empty() && text.front() == '/') {
        VANTU_NO_FALSE_RESTRICT_WARNING(joined = "/";)
    }
    std::size_t start = 0;
    // Empty and "." components are skipped, so "/a//./b/" becomes "/a/b". A ".." is kept, because
    // after a link it may lead somewhere other than the preceding component's textual parent. The
    // last pass sets start to size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view component(text.data() + start, end - start);
        if (!component.empty() && component != ".") {
            if (!joined.empty() && joined.back() != '/') joined += '/';
            joined += component;
        }
        start = end + 1;
    }
    return joined;
}

bool same_path_components(const std::filesystem::path& first, const std::filesystem::path& second) {
    return path_component_text(first) == path_component_text(second);
}

std::optional<std::filesystem::path> canonical_path_key(const std::filesystem::path& path) {
    if (auto resolved = resolved_path(path)) return resolved;
    // For an output still to be created: if /data links to /mnt/d, "/data/new.fits" gets the key
    // "/mnt/d/new.fits" once its folder resolves.
    auto resolved_parent = resolved_path(platform::containing_folder(path));
    if (!resolved_parent) return std::nullopt;
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return resolved_parent;
    return *resolved_parent / name;
}

std::filesystem::path canonical_path_or_given(const std::filesystem::path& path) {
    return canonical_path_key(path).value_or(path);
}

std::string file_identity(const std::filesystem::path& path) {
    return path_component_text(canonical_path_or_given(path));
}

bool same_file_path(const std::filesystem::path& first, const std::filesystem::path& second) {
    // Equal spelling settles the answer without asking the file system.
    return same_path_components(first, second) || file_identity(first) == file_identity(second);
}

bool same_file(const std::filesystem::path& first, const std::filesystem::path& second) {
    if (same_path_components(first, second)) return true;
    const auto first_resolved = resolved_path(first);
    const auto second_resolved = resolved_path(second);
    return first_resolved && second_resolved && same_path_components(*first_resolved, *second_resolved);
}

}  // namespace vantu::stacking
