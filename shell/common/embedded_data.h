// embedded_data.h: what the build generates from config/ and from the front end's build output
// (shell/tools/generate_embedded.cpp writes the definitions). Only the shell's own modules read
// these tables; everyone else asks app_config.h, assets.h and shell_permissions.h.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "shell/common/app_config.h"

struct EmbeddedAsset {
  std::string_view key;     // "/index.html", "/assets/…"
  std::string_view brotli;  // one Brotli stream; keys with equal files share it
  std::size_t size = 0;     // the file's size, so decompression allocates exactly once
};

// Sorted by key.
std::span<const EmbeddedAsset> embedded_assets();

// The resolved grant: every shell command key the page may call, sorted, and the labels of the
// windows whose pages may call them.
std::span<const std::string_view> granted_shell_commands();
std::span<const std::string_view> granted_windows();
