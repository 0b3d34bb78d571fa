/*
 * Serves the page's release commands: status, preferences, the check, and the two updates. The
 * first three pass the state straight to a core command, while the updates wrap their work in
 * run_update_body, tagged with the kind of update. Progress of a client update goes back through
 * emit_launcher_task, which other long tasks can use too.
 */
#include "app/commands/releases.h"

#include <string>

#include "core/presets/preset_gates.h"
#include "core/releases/client_update.h"
#include "core/releases/launcher_task.h"
#include "core/releases/launcher_update.h"
#include "core/releases/release_check.h"
#include "core/releases/release_status.h"

namespace commands {

Reply get_release_status(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(get_release_status_command(**state));
}

Reply set_release_preferences(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto auto_update = read_flag_arg(call.request, "autoUpdate");
  if (!auto_update) return auto_update.error();
  auto branch = read_text_arg(call.request, "branch");
  if (!branch) return branch.error();
  return to_reply(set_release_preferences_command(**state, *auto_update, *branch));
}

Reply check_releases(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(check_releases_command(**state));
}

Reply apply_client_release(const CommandCall& call) {
  auto version = read_text_arg(call.request, "version");
  if (!version) return version.error();
  auto automatic = read_flag_arg(call.request, "automatic");
  if (!automatic) return automatic.error();
  // A plain reference to the application, so that the progress callback captures this alone and
  // not the whole call.
  AppContext& app = call.app;
  // Argument errors return before the body starts; a state error arises inside it and so passes
  // through run_update_body. The body captures locals by reference, so it has to run before this
  // function returns.
  return to_reply(run_update_body(UpdateKind::Client, [&]() -> Result<UpdateSummary> {
    auto state = read_state(call);
    if (!state) return state.error();
    return apply_client_release_command(
        **state, *version, *automatic,
        [&app](const LauncherTaskProgress& progress) {
          emit_launcher_task(app, progress.label, progress.percent);
        });
  }));
}

Reply apply_launcher_release(const CommandCall& call) {
  auto version = read_text_arg(call.request, "version");
  if (!version) return version.error();
  auto automatic = read_flag_arg(call.request, "automatic");
  if (!automatic) return automatic.error();
  AppContext& app = call.app;
  return to_reply(run_update_body(UpdateKind::Launcher, [&]() -> Result<UpdateSummary> {
    auto state = read_state(call);
    if (!state) return state.error();
    // bootstrap_is_running is passed as a function, not called here, so the core command decides
    // when to ask.
    return apply_launcher_release_command(**state, *version, *automatic, bootstrap_is_running, [&app] {
      // A host may leave this callback empty, and calling an empty one would fail; the application
      // then simply goes on running.
      if (app.end_application) app.end_application();
    });
  }));
}

}  // namespace commands

// Copies the label into the event, so the caller's text need not outlive the call. The percent is
// sent as given, with no clamping to 100.
void emit_launcher_task(AppContext& app, std::string_view label, std::uint8_t percent) {
  emit_to_page(app, "launcher-task", Json(LauncherTaskProgress{std::string(label), percent}));
}
