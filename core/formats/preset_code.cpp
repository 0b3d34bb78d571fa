/*
 * Checks preset codes as plain ASCII text and cuts one out of an executable's file name. The
 * extraction ends in the same check, so both entry points accept the same codes.
 */
#include "core/formats/preset_code.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t kPresetCodeLimit = 64;

}  // namespace

bool is_valid_preset_code(std::string_view text) {
  if (text.empty() || text.size() > kPresetCodeLimit) return false;
  if (text.front() == '-' || text.back() == '-' || text.find("--") != std::string_view::npos) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::optional<std::string> preset_code_from_exe_name(std::optional<std::string_view> file_name) {
  constexpr std::string_view kExtension = ".exe";
  constexpr std::array<std::string_view, 3> kPrefixes = {"orvanix_", "orvanix-", "Orvanix-"};
  if (!file_name || file_name->find_first_of("/:\\") != std::string_view::npos ||
      !file_name->ends_with(kExtension)) {
    return std::nullopt;
  }
  for (const std::string_view prefix : kPrefixes) {
    if (!file_name->starts_with(prefix) || file_name->size() < prefix.size() + kExtension.size()) {
      continue;
    }
    // For "orvanix_ab-1.exe", 16 bytes long, the prefix takes 8 and the extension 4, so the 4
    // bytes from offset 8 give "ab-1". "orvanix_.exe" leaves an empty code, which the check
    // refuses.
    const std::string_view code =
        file_name->substr(prefix.size(), file_name->size() - prefix.size() - kExtension.size());
    if (!is_valid_preset_code(code)) return std::nullopt;
    return std::string(code);
  }
  return std::nullopt;
}
