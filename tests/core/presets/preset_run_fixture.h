// preset_run_fixture.h: what the preset run tests stand on: a launcher state with a game folder
// whose client files are spelled in lower case (as the client bootstrap installs them), preset
// archives written as ZIP files with a signed manifest naming them, and the folder's regular
// files and the engine's rows for showing what a run left.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/presets/preset_downloads.h"
#include "core/presets/preset_staging.h"
#include "core/store/app_state.h"
#include "platform/digest.h"
#include "tests/core/presets/preset_fixtures.h"
#include "tests/support/zip_builder.h"
#include "tests/test_support.h"

inline constexpr const char kSecondArchiveId[] = "01BX5ZZKBKACTAV9WEVGEMMVRZ";
inline constexpr const char kConfigArchiveId[] = "01HZX3Q7K2M9V4T8B6N5R0WQYE";

struct PackageArchive {
  std::string public_id = kArchiveId;
  std::vector<std::pair<std::string, std::string>> files{};  // ZIP entry name, bytes
  std::string role = "mod";
  std::optional<std::string> root{};
};

struct PresetRunFixture {
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path() / "data");
  std::filesystem::path game;

  PresetRunFixture() {
    game = std::filesystem::canonical(
        make_game_folder(folder.path() / "game", "name \"Player\"\nvolume \"0.5\"\n"));
    write_file(game / "cstrike/userconfig.cfg", "bind k kill\n");
    write_file(game / "platform/config/velmoraclient.vdf",
               "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n}\n");
    write_file(game / "cstrike/miscellaneoussettings.vdf", "\"MiscellaneousSettings\"\n{\n}\n");
    write_file(game / "cstrike/media/gamestartup.bik", "stock video");
    write_file(game / "cstrike/sound/hit.wav", "stock hit");
  }

  Connection& db() { return state->db; }

  // The archive written below the test folder as ARCHIVE-ID.zip; its path.
  std::filesystem::path write_archive(const PackageArchive& archive) {
    std::vector<CraftedZipEntry> entries;
    for (const auto& [name, bytes] : archive.files) entries.push_back(zip_file(name, bytes));
    const auto path = folder.path() / "archives" / (archive.public_id + ".zip");
    std::filesystem::create_directories(path.parent_path());
    write_zip(path, entries);
    return path;
  }

  // The manifest item of a written archive, its digest and size read from the file.
  static Json item_for(const PackageArchive& archive, const std::filesystem::path& file) {
    Json item = preset_item(archive.public_id, *sha256_file(file), std::filesystem::file_size(file),
                            "/files/" + archive.public_id + ".zip");
    item["role"] = archive.role;
    if (archive.root) item["root"] = *archive.root;
    return item;
  }

  // The manifest of `code` with the archives as its items and `settings` merged in, signed, and
  // the archives in item order.
  PresetPackage package(const std::string& code, const std::vector<PackageArchive>& archives,
                        const Json& settings = Json::object()) {
    Json manifest = plain_manifest(code);
    PresetPackage made;
    for (const PackageArchive& archive : archives) {
      made.archive_paths.push_back(write_archive(archive));
      manifest["items"].push_back(item_for(archive, made.archive_paths.back()));
    }
    for (const auto& [key, value] : settings.items()) manifest[key] = value;
    made.manifest_text = sign_manifest(manifest);
    return made;
  }

  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> present;
    for (const auto& [name, content] : snapshot_tree(game)) {
      if (content != "/") present[name] = content;
    }
    return present;
  }

  // One column of every row, in rowid order ("NULL" for NULL).
  std::vector<std::string> column(const char* sql) {
    Statement select(state->db, sql);
    std::vector<std::string> values;
    while (select.step() == Statement::Step::Row) {
      values.push_back(select.column_text(0).value_or("NULL"));
    }
    return values;
  }

  std::string setting(const char* key) {
    const auto value = read_setting(state->db, key);
    return value && *value ? **value : "<absent>";
  }
};
