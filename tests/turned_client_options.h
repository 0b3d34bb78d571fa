// turned_client_options.h: one set of client options with every option that reaches the game's
// configuration set away from its default, for the tests of the files written from it and of the
// same options sent to a running game.
#pragma once

#include "core/client/client_options.h"

inline ClientOptions every_option_turned() {
  ClientOptions o = default_client_options();
  o.nickname = " Player/One ";
  o.password = " pw 1 ";
  o.raw_mouse = true;
  o.optimal_rate = true;
  o.extra_fps = true;
  o.weather = false;
  o.shadows = true;
  o.hud_hidden = true;
  o.net_graph = true;
  o.right_hand = false;
  o.hud_roster = false;
  o.spectator_cs2 = false;
  o.radar_advanced = false;
  o.menu_volume = 35;
  o.crosshair_dot = true;
  o.crosshair_t = true;
  o.crosshair_size = 10;
  o.crosshair_color = "#FF0000";
  o.crosshair_alpha = true;
  o.crosshair_dynamic = false;
  o.crosshair_thick = 9;
  o.crosshair_gap = 12;
  o.smoke_color = "#010203";
  o.death_notice = "minimal";
  o.binds = {{"F1", "say hi"}, {" mouse3 ", "+jump"}};
  o.hud_color = "#ffffff";
  o.language = "en";
  o.windowed = true;
  o.width = 1920;
  o.height = 1080;
  o.config_exec = "cfgs\\mine.cfg";
  return o;
}
