// desktop_open.h: the commands that hand a folder or a web page to the desktop: a folder of the
// game or of the launcher to the file manager, an outside address or a page of the account site
// to the browser. What may be opened is checked here; starting the opener is opener.h's, and
// argument reading the dispatcher's.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "core/store/app_state.h"

// `opener` is the program that shows a folder or page (kDesktopOpener outside tests).
// Shows the folder of `kind` ("game", "cache", "downloads", "demos", "screenshots"; anything
// else is the downloads folder) under the store lock, without waiting for the file manager. A
// missing folder is made only inside a game folder, never through a link that leads out of it,
// and the managed game folder only in the folder that holds it. Errors: resolve_game_folder's,
// the busy store, load_preferences', "Не удалось открыть папку".
Result<void> reveal_folder_command(AppState& state, std::string_view kind,
                                   const std::filesystem::path& opener);
// An http or https address, trimmed, without control characters or double quotes:
// "Некорректная ссылка"; "Не удалось открыть браузер" when the opener cannot be started or
// reports a failure.
Result<void> open_external_url_command(std::string_view url, const std::filesystem::path& opener);
// A page of the account site: its origin followed by `path`, which must begin with "/" and hold
// no "..", no "\", no control character and no double quote: "Некорректная ссылка";
// "Не удалось открыть сайт" as for open_external_url_command. The store lock is held while the
// origin is read, not while the opener runs.
Result<void> open_site_command(AppState& state, std::string_view path,
                               const std::filesystem::path& opener);
