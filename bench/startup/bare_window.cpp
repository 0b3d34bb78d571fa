// The floor for the desktop host's start-up: a GTK window with one WebKitGTK view of a one-line
// page that posts one message, answered through the same reply handler the launcher uses, and
// "orvanix: answered" on standard error when it is. No store, no assets, no command thread.
// With BENCH_WEB_SANDBOX set, its web process runs in the engine's sandbox, as the launcher's does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr char kPage[] =
    "<!doctype html><script>window.webkit.messageHandlers.bench.postMessage('ping');</script>";

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "{}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  std::fprintf(stderr, "orvanix: answered ping\n");
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare window: no display\n");
    return 1;
  }
  if (g_getenv("BENCH_WEB_SANDBOX")) {
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "settings", settings, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "http://bench.invalid/");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
