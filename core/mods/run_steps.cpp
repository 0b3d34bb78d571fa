/*
 * Supplies separate steps for a run that changes mods: a guard for mods the active preset
 * requires, reading and storing settings as blobs, and planning the menu video's removal. The
 * guard and the two blob functions return their result and leave the plan alone. The video step
 * changes the caller's originals, plan and layers together, which have to agree on the path's
 * spelling.
 */
#include "core/mods/run_steps.h"

#include <algorithm>

#include "base/text.h"
#include "core/backup/object_store.h"
#include "core/game_folder/folder_settings.h"
#include "core/mods/game_files.h"
#include "platform/files.h"
#include "platform/random.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSettingsBlobLimit = 2 * 1024 * 1024;

CoreError settings_prepare_error() { return CoreError{"Не удалось подготовить настройки игры"}; }

}  // namespace

Result<void> ensure_not_preset_mod(Connection& db, std::string_view owner) {
  const auto preset = read_runtime_preset(db);
  if (!preset) return preset.error();
  if (!*preset) return {};
  const CoreError lookup_failed{"Не удалось проверить состав пресета"};
  Statement select(db,
                   "SELECT EXISTS(SELECT 1 FROM preset_items WHERE preset = ?1 AND owner = ?2)");
  // SELECT EXISTS yields a row whether or not the item is found, so anything but a row here is a
  // failed query and not a "no".
  if (!select.is_prepared() || !select.bind_text(1, **preset) || !select.bind_text(2, owner) ||
      select.step() != Statement::Step::Row) {
    return lookup_failed;
  }
  if (select.column_int64(0) != 0) {
    return CoreError{"Это обязательный мод пресета. Его нельзя изменить отдельно."};
  }
  return {};
}

Result<std::optional<std::string>> read_settings_blob(const fs::path& backup_dir,
                                                      const std::optional<std::string>& blob_id) {
  if (!blob_id) return std::optional<std::string>();
  // The blob is verified before it is read, so the bytes returned come from an object that passed
  // the store's check.
  const auto object = verify_backup_object(backup_dir, *blob_id);
  if (!object) return object.error();
  FileRead read = read_file_capped(*object, kSettingsBlobLimit, FinalLink::Refuse);
  switch (read.status) {
    case FileReadStatus::Read: return std::optional<std::string>(std::move(read.bytes));
    case FileReadStatus::Missing:
    case FileReadStatus::TooLarge: return CoreError{"Файл настроек слишком большой"};
    default: return CoreError{"Не удалось прочитать настройки игры"};
  }
}

Result<std::string> store_settings_blob(const fs::path& backup_dir, const fs::path& scratch_folder,
                                        std::string_view bytes) {
  if (!create_folders(scratch_folder)) return settings_prepare_error();
  // The store takes a file, not bytes, so the text goes through a scratch file. The random name
  // keeps several settings files of one operation apart in the same folder.
  const fs::path scratch = scratch_folder / uuid_v4();
  if (!replace_file_atomically(scratch, bytes)) return settings_prepare_error();
  return store_backup_object(backup_dir, scratch);
}

Result<void> remove_menu_video(Connection& db, const fs::path& game_root,
                               const fs::path& backup_dir, OriginalsMap& originals, FilePlan& plan,
                               std::vector<StagedArchive>& layers, std::string_view owner) {
  auto spelling = tracked_spelling(db, std::string(kMenuVideoPath));
  if (!spelling) return spelling.error();
  const std::string& video = *spelling;
  // A snapshot the run already has is kept. Both lookups that can fail come before the first
  // change to the caller's plan and layers.
  if (!originals.contains(video)) {
    auto current = capture_game_file(game_root, backup_dir, video);
    if (!current) return current.error();
    originals[video] = std::move(*current);
  }
  // Replaces any entry the plan had for this spelling; an entry without a blob id means deletion.
  plan[video] = std::nullopt;
  const auto layer = std::find_if(layers.begin(), layers.end(), [&](const StagedArchive& staged) {
    return staged.owner == owner;
  });
  // Without a layer of this owner there is nothing to record the absence in, but the planned
  // deletion stands.
  if (layer == layers.end()) return {};
  const bool listed =
      std::any_of(layer->files.begin(), layer->files.end(), [&](const StagedFile& file) {
        return equals_ignoring_ascii_case(file.path, video);
      });
  // The absent mark makes the layer hold the path although it brings no file. A path the layer
  // already lists keeps its entry, so it does not appear twice.
  if (!listed) layer->files.push_back({video, std::string(kAbsentBlob)});
  return {};
}
