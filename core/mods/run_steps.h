// run_steps.h: the check steps that mod and preset runs share: the refusal to change a mod
// that the active preset requires, the generated settings files that a preset layer carries as
// blobs, and the menu video taken out of the game when a layer brings a menu background. The
// run that calls them is engine_run.h's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/game_folder/game_file_names.h"
#include "core/mods/layer_store.h"
#include "core/store/store.h"

// Refuses an owner that preset_items lists for the setting `runtime_preset`; with no active
// preset nothing else is read. Errors: read_setting's, "Не удалось проверить состав пресета",
// "Это обязательный мод пресета. Его нельзя изменить отдельно.".
Result<void> ensure_not_preset_mod(Connection& db, std::string_view owner);

// The blob's bytes as they are, at most 2 MiB; nothing for no id. Errors: verify_backup_object's,
// "Файл настроек слишком большой", "Не удалось прочитать настройки игры".
Result<std::optional<std::string>> read_settings_blob(const std::filesystem::path& backup_dir,
                                                      const std::optional<std::string>& blob_id);

// The bytes written to a fresh file in `scratch_folder` (the operation's staging folder, which
// takes the file away with it) and stored as a blob; its id. Errors: "Не удалось подготовить
// настройки игры", store_backup_object's.
Result<std::string> store_settings_blob(const std::filesystem::path& backup_dir,
                                        const std::filesystem::path& scratch_folder,
                                        std::string_view bytes);

// Plans the menu video's deletion under the spelling a tracked path has for it: its pre-mod content snapshotted when the run has none yet, the
// plan's entry set to no file, and `owner`'s first layer given an "absent" file for it (unless it
// lists the path already, letter case aside), so that taking the layer off brings the video back.
// Errors: journal_update_error, capture_game_file's, and then nothing changed.
Result<void> remove_menu_video(Connection& db, const std::filesystem::path& game_root,
                               const std::filesystem::path& backup_dir, OriginalsMap& originals,
                               FilePlan& plan, std::vector<StagedArchive>& layers,
                               std::string_view owner);
