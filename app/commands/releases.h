// releases.h: the arms of the release commands, and the progress event that long release and
// preset tasks send.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/command_call.h"
#include "core/releases/client_archive.h"

namespace commands {

Reply get_release_status(const CommandCall& call);
Reply set_release_preferences(const CommandCall& call);
Reply check_releases(const CommandCall& call);
// Tasks. apply_client_release reports on "launcher-task".
Reply apply_client_release(const CommandCall& call);
// On success the host has been asked to end the application.
Reply apply_launcher_release(const CommandCall& call);

}  // namespace commands

// Sends "launcher-task" {label, percent} to every window. Progress is advisory: a host without
// windows, or one that fails to send, costs the task nothing.
void emit_launcher_task(AppContext& app, std::string_view label, std::uint8_t percent);

// The client update's download of `release` into `base_dir` from the official update server of
// `app`'s state (registered): download_client_archive with its progress on the task bar. Blocks
// for the whole download: a task's body only.
Result<UpdateDownload> download_client_update(AppContext& app,
                                              const std::filesystem::path& base_dir,
                                              const ClientRelease& release,
                                              const DownloadPause& pause = pause_this_thread);

// "launcher-task" with the download's bar position, 1 to 90 %.
void report_update_download_progress(AppContext& app, std::uint64_t done, std::uint64_t total);
