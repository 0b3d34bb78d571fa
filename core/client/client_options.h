// client_options.h: the game client's options and key binds as one record: its JSON form, how
// JSON is read into it, its normalisation, and its settings row `client_options`; and the value
// rules that the writers of the client's files share (nickname, cfg value, key bind, cfg name,
// file names). Writing those files is the configuration writer's job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/result.h"
#include "core/store/store.h"

struct KeyBind {
  std::string key;
  std::string command;

  bool operator==(const KeyBind&) const = default;
};

// The fields stand in the order of the JSON form; the defaults are default_client_options().
struct ClientOptions {
  bool steam = false;
  bool reopen_launcher = false;
  bool launch_game_directly = false;
  std::string language = "ru";
  bool raw_mouse = false;
  bool aim_stable = false;
  bool max_fps = false;
  bool extra_fps = false;
  std::uint32_t heap_mb = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t freq = 0;
  bool software_renderer = false;
  std::uint8_t menu_volume = 0;
  std::uint8_t crosshair_size = 4;
  std::uint8_t crosshair_gap = 3;
  std::uint8_t crosshair_thick = 1;
  bool crosshair_dot = false;
  bool crosshair_t = false;
  bool crosshair_circle = false;
  bool crosshair_dynamic = true;
  std::string crosshair_color = "#32fa32";
  std::string hud_color = "#ffb000";
  std::string death_notice = "classic";
  std::string nickname;
  std::string password;
  std::string config_exec;
  std::vector<KeyBind> binds;
  std::string window_scheme = "stock";
  std::string menu_text = "stock";
  std::string font_face = "stock";
  std::string avatar = "default";
  std::string browser_tab = "internet";
  bool browser_auto = true;
  bool optimal_rate = false;
  bool weather = false;
  bool shadows = false;
  bool hud_hidden = false;
  bool net_graph = false;
  bool right_hand = true;
  bool crosshair_alpha = false;
  bool stretch_aspect = false;
  bool windowed = false;
  bool display_wide = true;
  std::string game_scheme;
  std::string smoke_color = "#d2d2d2";
  bool hud_roster = true;
  bool spectator_cs2 = true;
  bool radar_advanced = true;
  std::string background_choice;
  std::string music_choice;

  bool operator==(const ClientOptions&) const = default;
};

ClientOptions default_client_options();

// The JSON form: every member in declared order; a list of binds is an array of such objects.
void to_json(nlohmann::ordered_json& json, const KeyBind& bind);
void to_json(nlohmann::ordered_json& json, const ClientOptions& options);
// The JSON form as compact text, the stored row's and the commands' form.
Result<std::string> serialize_client_options(const ClientOptions& options);

// Reads an object (members by exact name, others skipped, none twice, the 27 required present)
// or an array of the values in declared order. `duplicates` and `pointer` say, as parse_json_text
// found them, which members were given twice and where `value` stands. Fails with the reader's
// English text ("missing field `binds`", "invalid type: …"), which the bridge puts into its
// refusal.
Result<ClientOptions> read_client_options_json(const nlohmann::ordered_json& value,
                                               const DuplicateMembers& duplicates,
                                               std::string_view pointer);

// The stored record as saved (not normalised again), or the default when none was saved yet.
// The privilege password is stored protected under the user's key (`key_file`,
// AppEnvironment's protection_key_file for the player); one stored plain before reads as it is, one that
// does not open reads as none.
Result<ClientOptions> load_client_options(Connection& db, const std::filesystem::path& key_file);
// Normalises, stores and answers the stored record; on failure the stored row stays as it was.
// A password that cannot be protected fails the save: "Не удалось сохранить настройки клиента".
Result<ClientOptions> save_client_options(Connection& db, const ClientOptions& options,
                                          const std::filesystem::path& key_file);
// Every stored, applied or launched record passes here first.
Result<ClientOptions> normalize_client_options(const ClientOptions& options);

// Trims white space first; answers the trimmed nickname.
Result<std::string> validate_nickname(std::string_view nickname);
// Not trimmed: the value goes into a cfg line as it is.
Result<std::string> validate_cfg_value(std::string_view value);
// Both trimmed; the key keeps its letter case.
Result<KeyBind> validate_key_bind(std::string_view key, std::string_view command);
// The relative name of a cfg file for an exec line, trimmed and with forward slashes.
Result<std::string> validate_config_name(std::string_view name);

// The value when it is one of `allowed` byte for byte, else the first of them.
std::string pick_allowed_value(std::string_view value, std::initializer_list<std::string_view> allowed);
// A bare file name of letters, digits, ".", "_" and "-", at most 64 bytes, without "..".
bool is_safe_file_name(std::string_view name);
std::string normalize_browser_tab(std::string_view tab);
// A scheme file (".res") name, or the empty text for the client's own.
std::string trim_option_text(std::string_view text);
// A relative path under the menu's media folder ending in one of `extensions` (lower case, no
// dot), with forward slashes and its own letter case; anything else becomes the empty text.
std::string normalize_media_choice(std::string_view choice,
                                   std::initializer_list<std::string_view> extensions);
