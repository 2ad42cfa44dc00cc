#pragma once

// The Python texts of the two LiveStacker methods that save and reopen a context.

namespace vantu::stacking {

inline constexpr const char* save_context_text_signature = "($self, path)";
inline constexpr const char* save_context_docstring = "Atomically checkpoint this live stack without consuming it.";
inline constexpr const char* open_context_text_signature = "(path)";
inline constexpr const char* open_context_docstring = "Reopen a versioned on-disk context and continue adding frames.";

}  // namespace vantu::stacking
