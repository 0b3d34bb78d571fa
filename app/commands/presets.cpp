/*
 * Serves the page the preset's state and wallpapers, and starts the work that installs, applies or
 * leaves a preset. Short reads lock the store here, while the longer jobs receive the AppState.
 * Three arms look at bootstrap_is_running before their work: preset_state and
 * prepare_preset_appearance then answer a placeholder, switch_preset_to_classic an error.
 * Placeholder and real state go through the same preset_state_json.
 */
#include "app/commands/presets.h"

#include <system_error>

#include "app/commands/releases.h"
#include "base/base64.h"
#include "core/formats/preset_code.h"
#include "core/game_folder/folder_settings.h"
#include "core/presets/preset_bootstrap.h"
#include "core/presets/switch_to_classic.h"
#include "core/presets/preset_appearance.h"
#include "core/presets/preset_common.h"
#include "core/presets/preset_gates.h"
#include "core/presets/preset_install.h"
#include "core/presets/preset_runtime.h"
#include "core/store/app_state.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace commands {

namespace {

// 4,194,304 bytes; as base64 that grows by a third, to about 5.6 million characters in the answer.
constexpr std::size_t kWallpaperLimit = 4 * 1024 * 1024;

// Only the applied preset's wallpapers are served, never a requested one's.
Reply applied_wallpaper(Connection& db, const fs::path& data_dir, std::uint64_t slot) {
  auto code = read_runtime_preset(db);
  if (!code) return code.error();
  // No applied preset, an invalid stored code or a slot other than 0 and 1 means no wallpaper, not
  // an error. The slot test also keeps the narrowing to unsigned below from changing the number:
  // 4294967296 would otherwise become 0.
  if (!*code || !is_valid_preset_code(**code) || slot >= 2) return Json(nullptr);
  if (auto safe = preset_assets_dir(data_dir, **code); !safe) return safe.error();
  const fs::path file = preset_wallpaper_path(data_dir, **code, static_cast<unsigned>(slot));
  std::error_code error;
  const auto status = fs::symlink_status(file, error);
  // Has to come before the error test, because a missing file may set the error code as well. A
  // missing wallpaper answers null; other failures are errors.
  if (status.type() == fs::file_type::not_found) return Json(nullptr);
  // symlink_status doesn't follow a link, so a link has its own type and is refused here even when
  // it leads to a regular file.
  if (error || status.type() != fs::file_type::regular) return preset_save_error();
  // The file can change after the check above, so the read applies the size cap and refuses a
  // final link itself.
  const FileRead read = read_file_capped(file, kWallpaperLimit, FinalLink::Refuse);
  if (read.status != FileReadStatus::Read) return preset_save_error();
  return Json("data:image/webp;base64," + encode_base64(read.bytes));
}

}  // namespace

// The gate is looked at before the store, so a running bootstrap that holds the store never
// keeps the page waiting.
Reply preset_state(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  if (bootstrap_is_running()) return preset_state_json(placeholder_preset_state());
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  auto view = read_preset_state(guard->db(), (*state)->data_dir,
                                (*state)->environment.sandbox_game_dir);
  if (!view) return view.error();
  return preset_state_json(*view);
}

Reply preset_wallpaper(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto slot = read_unsigned_arg(call.request, "slot");
  if (!slot) return slot.error();
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  // The guard is held until the reply is built, so the file is read and encoded with the store
  // locked.
  return applied_wallpaper(guard->db(), (*state)->data_dir, *slot);
}

Reply prepare_preset_appearance(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  if (bootstrap_is_running()) return preset_state_json(placeholder_preset_state());
  auto view = run_prepare_preset_appearance(**state);
  if (!view) return view.error();
  return preset_state_json(*view);
}

Reply bootstrap_preset(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  AppContext& app = call.app;
  // Both reports keep a reference to the application context, which must outlive the bootstrap.
  // The second sends a pair: 3 done of 10 reaches the page as [3,10].
  const PresetBootstrapReports reports{
      [&app](const LauncherTaskProgress& progress) {
        emit_launcher_task(app, progress.label, progress.percent);
      },
      [&app](std::uint64_t done, std::uint64_t total) {
        emit_to_page(app, "client-bootstrap-progress", Json::array({done, total}));
      }};
  // A body that ends by a throw has no outcome: the gate has released its waiters, and the
  // task must still answer rather than take the pool's thread down.
  try {
    auto view = run_preset_bootstrap(**state, reports);
    if (!view) return view.error();
    return preset_state_json(*view);
  } catch (...) {
    return CoreError{"Установка клиента прервана"};
  }
}

// Both download the package, so they run on the task pool.
Reply install_preset_arm(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto origin = read_text_arg(call.request, "origin");
  if (!origin) return origin.error();
  return to_reply(install_preset(**state, *path, *origin));
}

Reply apply_style_preset_arm(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto code = read_text_arg(call.request, "code");
  if (!code) return code.error();
  auto background_only = read_flag_arg(call.request, "backgroundOnly");
  if (!background_only) return background_only.error();
  // Here too the flag picks the part: true applies the menu background, false the whole archive.
  return to_reply(apply_style_preset(
      **state, *path, *code, *background_only ? ArchivePart::MenuBackground : ArchivePart::Whole));
}

// The gate is looked at before the body starts, so nothing at all happens while a bootstrap runs.
Reply switch_preset_to_classic(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  // Read before the gate, so a missing flag is refused even during a bootstrap. A false flag is no
  // refusal here: it goes on as NotConfirmed for the core to decide.
  auto confirmed = read_flag_arg(call.request, "confirmed");
  if (!confirmed) return confirmed.error();
  if (bootstrap_is_running()) return CoreError{"Дождитесь окончания установки клиента"};
  return to_reply(run_switch_to_classic(
      **state, *confirmed ? SwitchConfirmation::Confirmed : SwitchConfirmation::NotConfirmed));
}

}  // namespace commands
