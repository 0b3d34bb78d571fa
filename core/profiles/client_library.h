// client_library.h: what a game folder offers the player to choose for the client's look: the
// colour schemes of cstrike/resource/schemes with three preview colours each, the avatar
// pictures, and the menu backgrounds and music of the launcher's folder cstrike/orvanix and the
// game's cstrike/media. It only reads; applying a choice is menu_media.h's and avatars.h's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

struct SchemeEntry {
  std::string file;   // the name as found in the folder
  std::string title;  // the name shown for it
  std::string background;  // "#" and six lower-case hexadecimal digits, as the two below
  std::string accent;
  std::string text;
};

struct MenuMediaEntry {
  std::string path;  // relative to the game folder, "/" between the parts
  std::string title;
  bool video = false;
  std::string preview;  // a picture to show for it, relative as `path`, or empty
};

struct ClientLibrary {
  std::vector<SchemeEntry> schemes;  // by title
  std::vector<std::string> avatars;  // sorted
  std::vector<MenuMediaEntry> backgrounds;  // by title
  std::vector<MenuMediaEntry> music;  // by title
};

void to_json(nlohmann::ordered_json& json, const SchemeEntry& scheme);
void to_json(nlohmann::ordered_json& json, const MenuMediaEntry& entry);
void to_json(nlohmann::ordered_json& json, const ClientLibrary& library);

// The library of the canonical game folder. A folder that is missing, or is no folder, offers
// nothing; an unreadable or non-UTF-8 scheme file shows the default colours. Names that are not
// UTF-8 are shown with U+FFFD. Errors: "Не удалось прочитать темы CS", "Не удалось прочитать
// аватарки", "Не удалось прочитать файлы меню" (a folder that is there but cannot be listed).
Result<ClientLibrary> read_client_library(const std::filesystem::path& game_folder);

enum class MenuMediaKind { Backgrounds, Music };

// The backgrounds (".bik" videos and pictures) or the music (".mp3") of cstrike/orvanix's folder
// of that kind, then of cstrike/media, by title; the game's own gamestartup files and their stock
// copies are left out. Error: "Не удалось прочитать файлы меню".
Result<std::vector<MenuMediaEntry>> list_menu_media(const std::filesystem::path& game_folder,
                                                    MenuMediaKind kind);
