// client_update.h: the body of apply_client_release: the offered client release, still the one
// published for the chosen branch, downloaded while the store is free, then laid over the game
// folder on a connection of its own once nothing it was chosen by has changed. The download is
// client_archive.h's, the check and the overlay client_overlay.h's, the one-update rule
// update_guard.h's.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"
#include "core/releases/launcher_task.h"
#include "core/releases/update_guard.h"
#include "core/store/app_state.h"

using LauncherTaskReport = std::function<void(const LauncherTaskProgress& progress)>;

// Runs inside run_update_body. Reports 1 ("Скачивание обновления клиента…"), the download's 1 to
// 90, 92 ("Применение обновления клиента…") and 100 ("Клиент обновлён"); a failure reports
// nothing more. The release folder goes whatever the outcome; the settings watch is quieted just
// before the overlay; "Клиент обновлён до VERSION" is journalled. Errors: lock_database's,
// read_release_settings', ensure_auto_update_allowed's, "Закройте CS 1.6 перед обновлением
// клиента" (also when whether the game runs cannot be told), load_preferences', the manifest's,
// "Выбранное обновление клиента больше недоступно", the download's, open_database's, "Настройки
// клиента изменились во время загрузки обновления" (the branch or the stored game folder),
// resolve_game_folder's, apply_client_archive's.
Result<UpdateSummary> apply_client_release_command(AppState& state, std::string_view version,
                                                   bool automatic,
                                                   const LauncherTaskReport& report);
