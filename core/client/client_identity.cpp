/*
 * Looks up the nick and the privilege password in the game's own cfg files. read_client_identity
 * loads launcher.cfg and config.cfg whole through read_client_cfg, then searches the two texts
 * line by line with find_cfg_line_value. A non-empty value in launcher.cfg wins over one in
 * config.cfg, and a value found in neither comes back as an empty text, not as an error. A failure
 * to read either file ends the call, even when the other could have answered.
 */
#include "core/client/client_identity.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "core/formats/client_text.h"
#include "core/game_folder/game_file_names.h"
#include "platform/files.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kClientCfgCap = 262144;

Result<std::string> read_client_cfg(const fs::path& game_folder, std::string_view relative) {
  const CoreError unreadable{"Не удалось прочитать конфиг клиента"};
  const auto path = resolve_game_path(game_folder, relative);
  if (!path) return unreadable;
  const FileRead read = read_file_capped(*path, kClientCfgCap);
  switch (read.status) {
    // A name saved in a single-byte code page is no name the launcher could give back.
    case FileReadStatus::Read: return valid_utf8_lines(read.bytes);
    case FileReadStatus::Missing:
    case FileReadStatus::NotRegular: return std::string();
    case FileReadStatus::TooLarge: return CoreError{"Конфиг клиента слишком большой"};
    case FileReadStatus::Unreadable: break;
  }
  return unreadable;
}

// The key stands whole at the line's start: "namex …" is another cvar's line, not the name's.
bool begins_with_key(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return false;
  return line.size() == key.size() || is_ascii_white_space(line[key.size()]) ||
         line[key.size()] == '"';
}

std::optional<std::string> find_cfg_line_value(std::string_view text, std::string_view key) {
  // `<=` together with `start = end + 1` visits the last line even without a final newline, then
  // steps past the end and stops.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trim(text.substr(start, end - start));
    if (begins_with_key(line, key)) {
      const std::string_view value = trim(trim_quotes(trim(line.substr(key.size()))));
      // An empty value does not end the search: after a bare `name` line, a later `name "Bob"`
      // still gives Bob.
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
  auto launcher = read_client_cfg(game_folder, kLauncherCfgPath);
  if (!launcher) return launcher.error();
  auto config = read_client_cfg(game_folder, kConfigCfgPath);
  if (!config) return config.error();

  const auto first_value = [&](std::initializer_list<std::string_view> keys) {
    for (const std::string* text : {&*launcher, &*config}) {
      // Key order outranks line order within a file: the quoted _pw spelling is searched through
      // the whole text before the bare one is tried.
      for (const std::string_view key : keys) {
        if (auto value = find_cfg_line_value(*text, key)) return *value;
      }
    }
    return std::string();
  };
  return ClientIdentity{first_value({"name"}), first_value({"setinfo \"_pw\"", "setinfo _pw"})};
}
