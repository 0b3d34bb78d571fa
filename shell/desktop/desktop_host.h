// desktop_host.h: the launcher on a desktop: GTK windows, each holding a WebKitGTK web view that
// shows the embedded pages from the program's own scheme, the bridge through a script message
// handler, events to every web view, and the tray.
//
// Page side of the bridge: a user script defines window.__orvanixKey in the top frames of
// orv://app/ pages; the page calls
//   window.webkit.messageHandlers.orvanix.postMessage({key, cmd, args})
// which resolves with the answer's JSON text or rejects with an Error whose message is the error
// text. An ArrayBuffer or typed array as args is a raw byte body. Events call
//   window.__orvanixEvent(name, payloadJsonText)
// in every web view. "plugin:window|create" and "plugin:webview|create_webview_window" take
// {label, url (a path of the program's own pages), title, width, height, minWidth, minHeight,
// x, y (logical pixels), resizable, visible, focus, decorations, transparent, alwaysOnTop,
// skipTaskbar}, all but label and url optional, and answer once the window exists; the other
// window commands are window_commands.h's. Window events the shell sends itself, each payload
// naming the window's "label": "window-created", "window-destroyed", "window-moved" (x, y) and
// "window-resized" (width, height), in physical pixels.
#pragma once

#include <string>
#include <vector>

// The program's run on a display: the window "main", start-up, the tray, the loop. Without a
// display it returns 1 at once. It does not return once the loop runs: the process ends with the
// loop's exit code, or with 1 when start-up fails. The desktop module's one entry, looked up by
// its unmangled name.
extern "C" int orvanix_run_desktop_host(const std::vector<std::string>& arguments);
using DesktopHostEntry = int (*)(const std::vector<std::string>& arguments);
inline constexpr const char* kDesktopHostEntry = "orvanix_run_desktop_host";
