/*
 * Carries out a page's window command on one GTK window and gives back the JSON answer or an
 * error. The command's name is looked up in a constant table, and the function found there reads
 * its arguments, calls GTK and builds the reply. Nothing is remembered between calls: position,
 * size and state are asked of GTK each time. GTK counts in logical pixels, so incoming values are
 * divided by the window's scale factor and outgoing ones multiplied. GTK must be called on its own
 * loop thread, so the entry point belongs there too.
 */
#include "shell/desktop/window_commands.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>

#include "shell/common/command_router.h"

namespace {

using WindowOperation = Reply (*)(GtkWindow*, const Request&);

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

Json point(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json extent(int width, int height) { return Json{{"width", width}, {"height", height}}; }

// Reads two whole numbers and stops at the first that fails to read, passing that error on, so a
// caller gets both or neither.
Result<std::pair<int, int>> read_pair(const Request& request, const char* first, const char* second) {
  auto a = read_signed_arg(request, first);
  if (!a) return a.error();
  auto b = read_signed_arg(request, second);
  if (!b) return b.error();
  // Negative values pass, since a monitor may lie left of or above the origin. 100000 itself is
  // accepted, 100001 refused.
  if (std::abs(*a) > 100000 || std::abs(*b) > 100000) {
    return refuse_arg(request, first, "invalid value: more pixels than any screen has");
  }
  // Narrowed only after the range check: 5000000000 would not fit an int.
  return std::pair<int, int>(static_cast<int>(*a), static_cast<int>(*b));
}

struct ResizeEdge {
  std::string_view name;
  GdkWindowEdge edge;
};

constexpr ResizeEdge kResizeEdges[] = {
    {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
    {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
    {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
    {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
};

// Drags start from a press in the page, which the shell never saw: the pointer's position now
// stands in for the press.
std::optional<std::pair<int, int>> pointer_on_screen(GtkWindow* window) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a pointer device there is no place to start from; the drag commands then do nothing
  // and still answer as done.
  if (pointer == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return std::pair<int, int>(x, y);
}

// GDK reports both rectangles in logical pixels, so each is multiplied by this monitor's own
// factor: 1920 wide at scale 2 is sent as 3840.
Json monitor_json(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model != nullptr ? model : ""},
              {"position", point(area.x * scale, area.y * scale)},
              {"size", extent(area.width * scale, area.height * scale)},
              {"workArea",
               {{"position", point(work.x * scale, work.y * scale)},
                {"size", extent(work.width * scale, work.height * scale)}}},
              {"scaleFactor", scale}};
}

// The key is compared whole, prefix included. A plain function pointer takes only lambdas without
// captures, so a handler works from its two arguments alone.
struct WindowCommand {
  std::string_view key;
  WindowOperation run;
};

// Positions and sizes cross the bridge in physical pixels, as the page computes them.
const WindowCommand kWindowCommands[] = {
    {"plugin:window|show", [](GtkWindow* w, const Request&) -> Reply {
       // Shows the child widgets as well; showing the window alone would leave a child that was
       // never shown invisible.
       gtk_widget_show_all(GTK_WIDGET(w));
       return Json();
     }},
    {"plugin:window|hide", [](GtkWindow* w, const Request&) -> Reply {
       gtk_widget_hide(GTK_WIDGET(w));
       return Json();
     }},
    {"plugin:window|minimize", [](GtkWindow* w, const Request&) -> Reply {
       gtk_window_iconify(w);
       return Json();
     }},
    {"plugin:window|toggle_maximize", [](GtkWindow* w, const Request&) -> Reply {
       if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
       else gtk_window_maximize(w);
       return Json();
     }},
    {"plugin:window|set_focus", [](GtkWindow* w, const Request&) -> Reply {
       gtk_window_present(w);
       return Json();
     }},
    {"plugin:window|set_position", [](GtkWindow* w, const Request& request) -> Reply {
       auto place = read_pair(request, "x", "y");
       if (!place) return place.error();
       // Integer division drops the remainder: at scale 2, x = 301 moves to 150, which reads back
       // as 300.
       gtk_window_move(w, place->first / scale_of(w), place->second / scale_of(w));
       return Json();
     }},
    {"plugin:window|set_size", [](GtkWindow* w, const Request& request) -> Reply {
       auto size = read_pair(request, "width", "height");
       if (!size) return size.error();
       // GTK accepts only sizes above zero, so 1 physical pixel at scale 2, which divides to 0,
       // becomes 1.
       gtk_window_resize(w, std::max(size->first / scale_of(w), 1),
                         std::max(size->second / scale_of(w), 1));
       return Json();
     }},
    {"plugin:window|start_dragging", [](GtkWindow* w, const Request&) -> Reply {
       if (auto at = pointer_on_screen(w)) {
         // Button 1 is the left one. The coordinates go in undivided, as GDK gave them in logical
         // pixels already.
         gtk_window_begin_move_drag(w, 1, at->first, at->second, GDK_CURRENT_TIME);
       }
       return Json();
     }},
    {"plugin:window|start_resize_dragging", [](GtkWindow* w, const Request& request) -> Reply {
       auto direction = read_text_arg(request, "direction");
       if (!direction) return direction.error();
       // The match is exact and case-sensitive: "NorthEast" is found, "northeast" is refused
       // before any drag begins.
       const auto edge = std::find_if(std::begin(kResizeEdges), std::end(kResizeEdges),
                                      [&](const ResizeEdge& e) { return e.name == *direction; });
       if (edge == std::end(kResizeEdges)) {
         return refuse_arg(request, "direction", "invalid value: " + *direction + ", expected a compass direction");
       }
       if (auto at = pointer_on_screen(w)) {
         gtk_window_begin_resize_drag(w, edge->edge, 1, at->first, at->second, GDK_CURRENT_TIME);
       }
       return Json();
     }},
    {"plugin:window|is_maximized", [](GtkWindow* w, const Request&) -> Reply {
       // Maximizing is a request to the window manager, so right after a toggle this can still
       // give the old state.
       return Json(static_cast<bool>(gtk_window_is_maximized(w)));
     }},
    {"plugin:window|is_visible", [](GtkWindow* w, const Request&) -> Reply {
       // Tells shown from hidden only; a minimized or covered window still counts as visible.
       return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))));
     }},
    {"plugin:window|scale_factor", [](GtkWindow* w, const Request&) -> Reply {
       return Json(scale_of(w));
     }},
    {"plugin:window|outer_position", [](GtkWindow* w, const Request&) -> Reply {
       int x = 0, y = 0;
       gtk_window_get_position(w, &x, &y);
       return point(x * scale_of(w), y * scale_of(w));
     }},
    {"plugin:window|outer_size", [](GtkWindow* w, const Request&) -> Reply {
       int width = 0, height = 0;
       // This is the size gtk_window_resize takes: 640 at scale 2 is answered as 1280, and
       // set_size turns 1280 back into 640.
       gtk_window_get_size(w, &width, &height);
       return extent(width * scale_of(w), height * scale_of(w));
     }},
    {"plugin:window|primary_monitor", [](GtkWindow* w, const Request&) -> Reply {
       GdkMonitor* monitor =
           gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w)));
       // A display need not name a primary monitor; the page then gets an empty JSON value, not an
       // error.
       return monitor != nullptr ? monitor_json(monitor) : Json();
     }},
};

}  // namespace

Reply run_window_operation(GtkWindow* window, const Request& request) {
  const auto command = std::find_if(std::begin(kWindowCommands), std::end(kWindowCommands),
                                    [&](const WindowCommand& c) { return c.key == request.command; });
  // An unknown name is answered with an error before the window is touched.
  if (command == std::end(kWindowCommands)) {
    return CoreError{shell_command_not_available_text(request.command)};
  }
  return command->run(window, request);
}
