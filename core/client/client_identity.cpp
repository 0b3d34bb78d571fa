#include "core/client/client_identity.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "core/formats/client_text.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kClientCfgCap = 262144;

Result<std::string> read_client_cfg(const fs::path& game_folder, std::string_view relative) {
  const CoreError unreadable{"Не удалось прочитать конфиг клиента"};
  const auto path = resolve_game_path(game_folder, relative);
  if (!path) return unreadable;
  std::error_code error;
  if (!fs::is_regular_file(*path, error)) return std::string();
  // The size is checked before reading, so a huge file is never taken into memory; the read stops
  // one byte past the cap in case the file grows meanwhile.
  const std::uintmax_t size = fs::file_size(*path, error);
  if (error) return unreadable;
  if (size > kClientCfgCap) return CoreError{"Конфиг клиента слишком большой"};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return unreadable;
  std::string bytes(kClientCfgCap + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return unreadable;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kClientCfgCap) return CoreError{"Конфиг клиента слишком большой"};
  // A name saved in a single-byte code page is no name the launcher could give back.
  return valid_utf8_lines(bytes);
}

// The key is a plain prefix of the trimmed line: "name" also matches "namex …", as the client's
// own reader does.
std::optional<std::string> find_cfg_line_value(std::string_view text, std::string_view key) {
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trim(text.substr(start, end - start));
    if (line.starts_with(key)) {
      const std::string_view value = trim(trim_quotes(trim(line.substr(key.size()))));
      if (!value.empty()) return std::string(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const ClientIdentity& identity) {
  json = nlohmann::ordered_json{{"nick", identity.nick}, {"password", identity.password}};
}

Result<ClientIdentity> read_client_identity(const fs::path& game_folder) {
  auto launcher = read_client_cfg(game_folder, "cstrike/launcher.cfg");
  if (!launcher) return launcher.error();
  auto config = read_client_cfg(game_folder, "cstrike/config.cfg");
  if (!config) return config.error();

  const auto first_value = [&](std::initializer_list<std::string_view> keys) {
    for (const std::string* text : {&*launcher, &*config}) {
      for (const std::string_view key : keys) {
        if (auto value = find_cfg_line_value(*text, key)) return *value;
      }
    }
    return std::string();
  };
  return ClientIdentity{first_value({"name"}), first_value({"setinfo \"_pw\"", "setinfo _pw"})};
}
