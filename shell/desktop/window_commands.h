// window_commands.h: the shell's window commands ("plugin:window|…") carried out on one GTK
// window: show, hide, minimise, maximise, focus, move, size, the drags, and the reading commands
// the page docks its side panel by. Positions and sizes cross the bridge in physical pixels.
// Creating, closing and finding windows by their labels are the desktop host's.
//   every command       "label": the window (optional; the calling window when absent)
//   set_position        "x", "y"
//   set_size            "width", "height"
//   start_resize_dragging  "direction": "North", "South", "East", "West", "NorthEast", …
//   is_maximized, is_visible → a flag; scale_factor → a number; outer_position → {x, y};
//   outer_size → {width, height}; primary_monitor → {name, position, size,
//   workArea: {position, size}, scaleFactor}, or null when the display names none
#pragma once

#include <gtk/gtk.h>

#include "app/command_call.h"

// The command's value or refusal; an allowed command this shell does not carry out answers
// shell_command_not_available_text.
Reply run_window_operation(GtkWindow* window, const Request& request);
