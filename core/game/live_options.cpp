#include "core/game/live_options.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>

#include "base/text.h"
#include "core/client/client_config.h"
#include "core/game_folder/settings_watch.h"
#include "core/game_folder/game_folder.h"
#include "core/store/app_state.h"
#include "core/store/store.h"

namespace {

constexpr std::size_t kCommandLimit = 240;

// The order a running game is sent the options in; the colour has a fallback per channel here.
constexpr std::array<std::string_view, 20> kLiveCvars = {
    "MP3Volume",          "m_rawinput",          "hud_draw",
    "net_graph",          "cl_righthand",        "cl_team_roster",
    "cl_spectator_style", "hud_radar_mode",      "cl_crosshair_type",
    "cl_crosshair_size",  "cl_crosshair_color",  "cl_crosshair_translucent",
    "cl_dynamiccrosshair", "rate",               "cl_updaterate",
    "cl_cmdrate",         "ex_interp",           "cl_minmodels",
    "cl_weather",         "cl_shadows"};

// Each channel that is not two hexadecimal digits falls back on its own, so one bad pair keeps
// the other two colours the player chose.
std::string crosshair_color_channels(std::string_view color) {
  constexpr std::array<unsigned, 3> kFallback = {50, 250, 50};
  const std::size_t digits_start = color.find_first_not_of('#');
  const std::string_view digits =
      digits_start == std::string_view::npos ? std::string_view() : color.substr(digits_start);
  if (digits.size() != 6) return "50 250 50";
  std::string channels;
  for (std::size_t i = 0; i < kFallback.size(); ++i) {
    const char* first = digits.data() + 2 * i;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(first, first + 2, value, 16);
    if (error != std::errc() || end != first + 2) value = kFallback[i];
    if (!channels.empty()) channels += ' ';
    channels += std::to_string(value);
  }
  return channels;
}

// The game reads the message as C text holding one console line.
CopyDataMessage console_message(std::string_view line) {
  CopyDataMessage message;
  message.data.assign(line.begin(), line.end());
  message.data.push_back('\n');
  message.data.push_back('\0');
  message.cb_data = static_cast<std::uint32_t>(message.data.size());
  return message;
}

}  // namespace

std::vector<std::string> build_live_client_commands(const ClientOptions& o) {
  const CvarList cvars = build_client_cvars(o);
  std::vector<std::string> lines;
  for (const std::string_view name : kLiveCvars) {
    if (name == "cl_crosshair_color") {
      lines.push_back("cl_crosshair_color \"" + crosshair_color_channels(o.crosshair_color) + "\"");
      continue;
    }
    const auto cvar = std::find_if(cvars.begin(), cvars.end(),
                                   [&](const auto& entry) { return entry.first == name; });
    assert(cvar != cvars.end());
    lines.push_back(std::string(name) + ' ' + cvar->second);
  }
  return lines;
}

Result<void> send_game_console_command(std::string_view command,
                                       const GameWindowChannel& channel) {
  const std::string_view line = trim(command);
  if (line.empty() || line.size() > kCommandLimit || line.find('\0') != std::string_view::npos) {
    return CoreError{"Некорректная команда"};
  }
  const auto window = channel.find_window();
  if (!window) return {};
  channel.send(*window, console_message(line));
  return {};
}

Result<ClientOptions> write_client_command(AppState& state, const ClientOptions& options,
                                           std::string_view path,
                                           const GameWindowChannel& game_window) {
  const AppEnvironment& environment = state.environment;
  // Held until the answer: no other command that writes the client's files under the store lock
  // can run between the save, the apply and the live lines.
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  // The options are stored only with the files written: a failed apply rolls the save back, so
  // that read_client still answers what the files hold.
  SqlTransaction transaction(guard->db());
  const CoreError not_saved{"Не удалось сохранить настройки клиента"};
  if (!transaction.is_open()) return not_saved;
  auto stored = save_client_options(guard->db(), options, environment.protection_key_file);
  if (!stored) return stored.error();
  if (!trim(path).empty()) {
    quiet_game_settings_watch(environment.clock);
    const auto folder = resolve_game_folder(path, environment.sandbox_game_dir);
    if (!folder) return folder.error();
    const auto applied = apply_client_options(*folder, *stored, environment.registry_file);
    if (!applied) return applied.error();
    journal_menu_media_failure(guard->db(), environment.clock, *applied);
  }
  if (!transaction.commit()) return not_saved;
  if (trim(path).empty()) return stored;
  // Only a game known not to run is left alone: an unreadable process list may hide one.
  if (may_game_run(game_state(environment.proc_root))) {
    for (const std::string& line : build_live_client_commands(*stored)) {
      // A line the game cannot take is dropped; the others still carry their options.
      (void)send_game_console_command(line, game_window);
    }
  }
  return stored;
}
