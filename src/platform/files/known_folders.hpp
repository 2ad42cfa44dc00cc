#pragma once

// Linux counterparts of the Windows known folders.

#include <filesystem>
#include <optional>

namespace vantu::platform {

// The per-user local data folder: LOCALAPPDATA when set (the Windows variable, honoured so
// that one setting serves both systems), else $XDG_DATA_HOME when absolute, else
// $HOME/.local/share; none when none of these is available.
std::optional<std::filesystem::path> user_data_dir();

// The per-user cache folder: $XDG_CACHE_HOME when absolute, else $HOME/.cache; none when
// neither is available.
std::optional<std::filesystem::path> user_cache_dir();

}  // namespace vantu::platform
