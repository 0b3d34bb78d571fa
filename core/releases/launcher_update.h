// launcher_update.h: the launcher's update of itself: the published setup program downloaded
// into a private folder of its own, checked against the registered installation and the
// published digest through the descriptor it is then started from, started on the installation
// folder, and the application asked to end. Replacing the installed files is the setup
// program's work; the manifest is release_manifests.h's, the one-update rule update_guard.h's.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "core/releases/update_guard.h"
#include "core/store/app_state.h"
#include "platform/files.h"

// The uninstall key whose InstallLocation names the registered installation folder.
inline constexpr std::string_view kLauncherUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.orvanix.desktop_is1";

// The checked copy of the setup program, held open until it has been started.
struct VerifiedInstaller {
  FileDescriptor file{-1};
  std::filesystem::path path;
};

// The setup program's checks, in the order a check script would make them: `setup_file` opened
// for reading without following a link; `program_dir` (the running launcher's folder) must be
// the registered installation folder, both compared as canonical folders; the SHA-256 of what
// the descriptor holds must be `expected_sha256`, ASCII letter case ignored. Those bytes are
// copied as they are hashed into a new private folder "checked-<UUID>" beside `setup_file`, and
// the answer is that copy. Errors: "Не удалось определить путь лаунчера" (no program folder),
// "Не удалось открыть файл обновления для проверки", "Обновление на месте доступно только для
// зарегистрированной установки лаунчера", "Не удалось сохранить обновление" (the copy),
// "Файл обновления не совпал с опубликованной контрольной суммой".
Result<VerifiedInstaller> verify_installer(const std::filesystem::path& setup_file,
                                           std::string_view expected_sha256,
                                           const std::filesystem::path& registry_file,
                                           const std::filesystem::path& program_dir);

// Starts the verified setup program from its descriptor with "/UPDATE", "/VERYSILENT",
// "/SUPPRESSMSGBOXES", "/NORESTART", "/NOCANCEL" and "/DIR=" followed by `program_dir` as it is,
// each one argument; it is not waited for. Error: "Не удалось запустить проверенный установщик".
Result<void> start_verified_installer(const VerifiedInstaller& installer,
                                      const std::filesystem::path& program_dir);

// The body of apply_launcher_release, run inside run_update_body: the offered `version` must
// still be the published one and newer than this launcher; the setup program is downloaded into
// installer-updates/release-<UUID> of the shell's data folder, verified and started while no mod
// change, restore or preset bootstrap runs, the hand-off journalled, and `end_application`
// called. The release folder is kept on success (the setup program runs from it) and removed on
// every failure. Answers both counts null. Errors: lock_database's, read_release_settings',
// ensure_auto_update_allowed's, fetch_launcher_manifest's, "Выбранное обновление лаунчера больше
// недоступно", "Не удалось определить папку данных оболочки", "Не удалось создать папку
// установщика", request_official_server's, the download's own ("Размер файла обновления не
// совпал", "Не удалось создать папку обновления", "Не удалось сохранить обновление",
// "Загрузка обновления прервана", "Размер или SHA-256 файла обновления не совпали"), "Уже
// выполняется обновление" (a mod change, restore or bootstrap runs), the lock's other texts,
// verify_installer's and start_verified_installer's. `bootstrap_running` tells whether a preset
// bootstrap runs (the presets' gate, which lies above this module).
Result<UpdateSummary> apply_launcher_release_command(AppState& state, std::string_view version,
                                                     bool automatic,
                                                     const std::function<bool()>& bootstrap_running,
                                                     const std::function<void()>& end_application);
