// client_vdf.h: the client's VDF settings files: platform/config/VelmoraClient.vdf (language,
// Steam, server browser, HUD, avatar and the avatar addresses) and the "Scheme" line of
// cstrike/MiscellaneousSettings.vdf. Both are edited row by row, so that everything else in them
// stays as the client or the player left it; VelmoraClient.vdf is rebuilt whole, from the rows the
// launcher knows, only when one of its sections General, Avatar or Endpoints is gone. The text
// operations are client_text.h's; which options reach the files is the configuration writer's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/client/client_options.h"

// The client's settings in option form; the defaults are what a missing file reads as.
struct ClientFace {
  std::string language = "ru";
  bool steam = false;
  std::string browser_tab = "internet";
  bool browser_auto = true;
  std::string game_scheme;
  std::string hud_color = "#ffb000";
  std::string smoke_color = "#d2d2d2";
  bool hud_roster = false;
  bool spectator_cs2 = false;
  std::string avatar = "default";

  bool operator==(const ClientFace&) const = default;
};

// Members in declared order, as the front end reads them.
void to_json(nlohmann::ordered_json& json, const ClientFace& face);

// Both writers take the canonical game folder and edit the files' bytes, whatever their code
// page. A file that is there but cannot be read (over 1 MiB, unreadable) is not rewritten:
// "Не удалось прочитать конфигурацию VDF игры". Writing fails with "Папка игры недоступна",
// "Запись за пределы папки игры запрещена", another of write_game_file's refusals or "Не удалось
// заменить адрес аватаров"; the file then keeps its old content.

// Points the avatar addresses at the account site `origin` and removes every "master" row.
// Errors: "Адрес сайта для аватаров некорректный" (not "http://" or "https://", or a double
// quote); "Не удалось создать platform/config"; the writing errors.
Result<void> sync_client_vdf(const std::filesystem::path& game_folder, std::string_view origin);

// Writes the rows of the normalised options into VelmoraClient.vdf, then, when they name a
// scheme, the "Scheme" line into MiscellaneousSettings.vdf; a failure on the second file leaves
// the first one written. Errors: "Не удалось создать platform/config"; the writing errors.
Result<void> write_client_vdf_for_launch(const std::filesystem::path& game_folder,
                                         const ClientOptions& options);

// Never fails: each field from its row, or from `fallback` when the row is missing or the file
// is missing or unreadable. A line that is not UTF-8 counts as missing.
ClientFace read_client_vdf_settings(const std::filesystem::path& game_folder,
                                    const ClientFace& fallback = {});

// The text of VelmoraClient.vdf (empty when there is none) with the client language of `code`
// set; the caller writes it. Error: "Не удалось прочитать конфигурацию VDF игры".
Result<std::string> set_client_vdf_language(std::string_view text, std::string_view code);
