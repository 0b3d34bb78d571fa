// settings_watch.h: tells the front end that the client's settings files (config.cfg,
// VelmoraClient.vdf) changed while the player or the game edited them: one event per burst of
// changes, none for the launcher's own writes. Reading the options back is the client options'
// business; sending the event to the windows is the caller's.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "platform/clock.h"

// Sends one front-end event, here always "game-settings-changed", which carries no payload.
using SettingsEventSender = std::function<void(std::string_view event)>;

// Replaces the running watch with one over the folders platform/config and cstrike of the game
// folder `path` (not their subfolders); a folder that cannot be watched is skipped. A blank path
// changes nothing. Reports no error: the page only loses a refresh. After a change the watch
// pauses 400 ms on `clock` and counts every change until then as the same burst; the quiet window
// is judged by `clock`'s time.
void watch_game_files(std::string_view path, SettingsEventSender send_event, AppClock clock);

// Every writer of the client's files calls this just before it writes, so that the watch stays
// silent about those writes for the window that follows `clock`'s time now.
void quiet_game_settings_watch(const AppClock& clock,
                               std::chrono::milliseconds window = std::chrono::milliseconds(900));
