/*
 * Picks a folder from environment variables, the first usable one winning, and treats an empty
 * variable like an unset one. Nothing is created or looked up on disk, so the folder returned may
 * not exist.
 */
#include "platform/files/known_folders.hpp"

#include "platform/environment.hpp"

namespace vantu::platform {

std::optional<std::filesystem::path> user_data_dir() {
    if (auto local = environment_value("LOCALAPPDATA"); local && !local->empty()) {
        return std::filesystem::path(*local);
    }
    // The XDG rules ignore a relative value.
    if (auto xdg = environment_value("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return std::filesystem::path(*xdg);
    }
    if (auto home = environment_value("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".local" / "share";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> user_cache_dir() {
    // A relative value such as "cache" is passed over, and HOME decides.
    if (auto xdg = environment_value("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return std::filesystem::path(*xdg);
    }
    if (auto home = environment_value("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".cache";
    }
    return std::nullopt;
}

}  // namespace vantu::platform
