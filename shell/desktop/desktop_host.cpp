#include "shell/desktop/desktop_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "app/tray_menu.h"
#include "app/window_events.h"
#include "app/window_frame.h"
#include "platform/folders.h"
#include "shell/common/app_config.h"
#include "shell/common/assets.h"
#include "shell/common/command_router.h"
#include "shell/common/launcher_start.h"
#include "shell/desktop/system_browser.h"
#include "shell/desktop/tray.h"
#include "shell/desktop/window_commands.h"

namespace {

constexpr const char* kScheme = "orv";
constexpr std::string_view kOrigin = "orv://app";
constexpr const char* kMessageHandler = "orvanix";
constexpr const char* kEventCall = "window.__orvanixEvent && window.__orvanixEvent(name, payload)";
constexpr std::size_t kMaxCommandName = 256;
// How long the calls still running at the end may take to answer.
constexpr std::chrono::seconds kClosingGrace{5};
// The corner style of the frame fix, as a style class that the screen's style sheet rounds.
constexpr const char* kRoundedCornersClass = "rounded-corners";
constexpr const char* kCornersStyleSheet =
    "window.rounded-corners, window.rounded-corners decoration { border-radius: 8px; }";

// Runs `work` on the GTK loop thread, later, whichever thread asks: GTK and WebKit objects are
// touched nowhere else.
void run_on_loop(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool is_own_page(std::string_view uri) {
  return uri.starts_with(std::string(kOrigin) + "/");
}

// The page names its windows' pages by path ("/toast.html", "index.html?panel=side"); a window
// never opens anything but the program's own files.
Result<void> check_own_page(const Request& request, std::string_view path) {
  const bool clean = std::none_of(path.begin(), path.end(),
                                  [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
  if (path.empty() || !clean || path.find("://") != std::string_view::npos ||
      path.starts_with("//")) {
    return refuse_arg(request, "url", "a window shows only the program's own pages");
  }
  return {};
}

std::string own_page_address(std::string_view path) {
  return std::string(kOrigin) + (path.starts_with("/") ? "" : "/") + std::string(path);
}

Result<void> read_optional_flag(const Request& request, std::string_view key, bool& into) {
  auto value = read_optional_json_arg(request, key);
  if (!value) return value.error();
  if (!*value) return {};
  if (!(*value)->is_boolean()) return refuse_arg(request, key, invalid_type_message("a flag", **value));
  into = (*value)->get<bool>();
  return {};
}

// Sizes from the page may carry fractions (a height divided by the scale factor).
Result<std::optional<int>> read_optional_pixels(const Request& request, std::string_view key) {
  auto value = read_optional_json_arg(request, key);
  if (!value) return value.error();
  if (!*value) return std::optional<int>();
  const double number = (*value)->is_number() ? (*value)->get<double>() : NAN;
  if (!std::isfinite(number) || std::abs(number) > 100000) {
    return refuse_arg(request, key, invalid_type_message("a number of pixels", **value));
  }
  return std::optional<int>(static_cast<int>(std::lround(number)));
}

Result<WindowOptions> read_window_options(const Request& request) {
  WindowOptions options;
  auto label = read_text_arg(request, "label");
  if (!label) return label.error();
  auto url = read_text_arg(request, "url");
  if (!url) return url.error();
  if (auto own = check_own_page(request, *url); !own) return own.error();
  auto title = read_optional_text_arg(request, "title");
  if (!title) return title.error();
  options.label = std::move(*label);
  options.url = std::move(*url);
  options.title = title->value_or("");
  const std::pair<std::string_view, int*> sizes[] = {{"width", &options.width},
                                                     {"height", &options.height},
                                                     {"minWidth", &options.min_width},
                                                     {"minHeight", &options.min_height}};
  for (const auto& [key, into] : sizes) {
    auto pixels = read_optional_pixels(request, key);
    if (!pixels) return pixels.error();
    if (*pixels) *into = std::max(**pixels, 0);
  }
  for (const auto& [key, into] : {std::pair{"x", &options.x}, std::pair{"y", &options.y}}) {
    auto pixels = read_optional_pixels(request, key);
    if (!pixels) return pixels.error();
    *into = *pixels;
  }
  const std::pair<std::string_view, bool*> flags[] = {
      {"resizable", &options.resizable},       {"visible", &options.visible},
      {"focus", &options.focus},               {"focusable", &options.focusable},
      {"decorations", &options.decorations},
      {"transparent", &options.transparent},   {"alwaysOnTop", &options.always_on_top},
      {"skipTaskbar", &options.skip_taskbar}};
  for (const auto& [key, into] : flags) {
    if (auto read = read_optional_flag(request, key, *into); !read) return read.error();
  }
  return options;
}

void set_default_icons() {
  GList* icons = nullptr;
  for (const std::string_view png : app_config().window_icons) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool loaded =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* picture = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
      icons = g_list_append(icons, g_object_ref(picture));
    }
    g_object_unref(loader);
  }
  // An icon that does not load costs only the icon.
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse asset = serve_asset(path != nullptr ? path : "/");
  auto* body = new std::string(std::move(asset.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), +[](gpointer owned) { delete static_cast<std::string*>(owned); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, asset.status, nullptr);
  // WebKit wants the bare media type here; the pages declare their own character set.
  const std::string media_type = asset.content_type.substr(0, asset.content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  if (!asset.content_security_policy.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(asset.content_security_policy).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Anything but the program's own pages is refused; a link the user follows, or a page opened
// in a new window, goes to the desktop's browser instead.
gboolean decide_navigation(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    open_in_system_browser(target);
  }
  return TRUE;
}

std::optional<std::string> text_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  g_object_unref(value);
  return text;
}

// A page's call waiting for its answer; it holds what the reply needs until the loop thread
// sends it.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void send_reply(PendingReply* pending, const Answer& answer) {
  if (answer.kind == Answer::Kind::Value) {
    GBytes* text = g_bytes_new(answer.text.data(), answer.text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(pending->context, text);
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    g_bytes_unref(text);
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, answer.text.c_str());
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

void refuse_message(WebKitScriptMessageReply* reply, const char* text) {
  webkit_script_message_reply_return_error_message(reply, text);
}

class DesktopHost;

struct PageWindow {
  DesktopHost* host = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Last geometry reported to the pages, in physical pixels.
  int x = 0, y = 0, width = 0, height = 0;
};

class DesktopHost {
 public:
  explicit DesktopHost(AnswerTrace trace)
      : router_(ShellHost{
            [this](std::string_view window, std::string_view event, std::string payload) {
              run_on_loop([this, window = std::string(window), event = std::string(event),
                           payload = std::move(payload)] { send_event(window, event, payload); });
            },
            [this](Request request) {
              run_on_loop([this, request = std::move(request)] { run_window_command(request); });
            }},
                trace) {
    context_ = make_web_context();
    const std::string key_script = "Object.defineProperty(window, '__orvanixKey', {value: '" +
                                   router_.invoke_key() + "'});";
    const char* own_pages[] = {"orv://app/*", nullptr};
    key_script_ = webkit_user_script_new(key_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages,
                                         nullptr);
    settings_ = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings_,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings_, FALSE);
    // The page's own fallback opens outside addresses with window.open after an awaited call;
    // the navigation policy then hands them to the desktop's browser.
    webkit_settings_set_javascript_can_open_windows_automatically(settings_, TRUE);
    // The context menu's paste reads the clipboard's text. These settings serve only the
    // program's own pages: every view refuses to navigate anywhere else.
    webkit_settings_set_javascript_can_access_clipboard(settings_, TRUE);
    set_default_icons();
    install_corners_style_sheet();
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name",
                     G_CALLBACK(on_theme_changed), this);
    app().apply_window_frame = [this](std::string_view window) {
      run_on_loop([this, label = std::string(window)] { apply_window_frame(label); });
    };
    app().pick_folder = pick_folder;
    app().end_application = [this] {
      run_on_loop([this] {
        exit_code_ = 0;
        gtk_main_quit();
      });
    };
  }

  AppContext& app() { return router_.app(); }

  // The store opens on the command thread, ahead of the page's first command, while the loop
  // answers the web engine that is starting the page: a slow disk no longer holds up its load.
  void start_before_commands(const std::vector<std::string>& arguments) {
    router_.run_before_commands([this, arguments] {
      if (auto started = start_launcher(app(), arguments); !started) {
        std::fprintf(stderr, "Failed to setup app: %s\n", started.error().message.c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
    });
  }

  int exit_code() const { return exit_code_; }

  // The frameless-window fix on GTK: no frame from the window manager, written only when the
  // window still has one, and the corner style read now. The rest of the fix (the frame
  // messages, border colour and backdrop, the child windows) has nothing to change on GTK.
  void apply_window_frame(const std::string& label) {
    const auto found = windows_.find(label);
    if (found == windows_.end()) return;
    GtkWindow* window = found->second->window;
    if (gtk_window_get_decorated(window)) gtk_window_set_decorated(window, FALSE);
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
    if (rounded_corners()) gtk_style_context_add_class(style, kRoundedCornersClass);
    else gtk_style_context_remove_class(style, kRoundedCornersClass);
  }

  Result<void> open_window(const WindowOptions& options) {
    if (windows_.contains(options.label)) {
      return CoreError{"a window labelled " + options.label + " exists already"};
    }
    auto page = std::make_unique<PageWindow>();
    page->host = this;
    page->label = options.label;
    page->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(page->window, options.title.c_str());
    gtk_window_set_default_size(page->window, options.width, options.height);
    if (!options.resizable) {
      // GTK sizes a window it may not resize to its content's natural size, which for a web
      // view is larger than a toast card: the window's own size is held by its limits instead.
      GdkGeometry fixed{};
      fixed.min_width = fixed.max_width = options.width;
      fixed.min_height = fixed.max_height = options.height;
      gtk_window_set_geometry_hints(page->window, nullptr, &fixed,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    } else if (options.min_width > 0 || options.min_height > 0) {
      GdkGeometry limits{};
      limits.min_width = options.min_width;
      limits.min_height = options.min_height;
      gtk_window_set_geometry_hints(page->window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    }
    if (options.x && options.y) gtk_window_move(page->window, *options.x, *options.y);
    gtk_window_set_decorated(page->window, options.decorations);
    gtk_window_set_keep_above(page->window, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(page->window, options.skip_taskbar);
    gtk_window_set_focus_on_map(page->window, options.focus && options.focusable);
    gtk_window_set_accept_focus(page->window, options.focusable);
    if (options.transparent) make_transparent(page->window);

    page->content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(page->content, key_script_);
    g_signal_connect(page->content, "script-message-with-reply-received::orvanix",
                     G_CALLBACK(receive_message), page.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(page->content,
                                                                           kMessageHandler, nullptr);
    // Every later window shares the main window's web process: each view of its own would start
    // a web process of its own, about 200 MiB apiece. The content manager stays per window, so
    // each message still names the window it came from.
    const auto main = windows_.find(app_config().main_window.label);
    if (main != windows_.end()) {
      page->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                main->second->view, "user-content-manager",
                                                page->content, "settings", settings_, nullptr));
    } else {
      page->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                "user-content-manager", page->content,
                                                "settings", settings_, nullptr));
    }
    if (options.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(page->view, &clear);
    }
    g_signal_connect(page->view, "decide-policy", G_CALLBACK(decide_navigation), nullptr);
    gtk_container_add(GTK_CONTAINER(page->window), GTK_WIDGET(page->view));
    g_signal_connect(page->window, "delete-event", G_CALLBACK(on_close_request), page.get());
    g_signal_connect(page->window, "configure-event", G_CALLBACK(on_configure), page.get());
    g_signal_connect(page->window, "focus-in-event", G_CALLBACK(on_focus_change), page.get());
    g_signal_connect(page->window, "focus-out-event", G_CALLBACK(on_focus_change), page.get());
    g_signal_connect(page->window, "notify::scale-factor", G_CALLBACK(on_scale_change), page.get());
    g_signal_connect(page->window, "destroy", G_CALLBACK(on_destroy), page.get());
    webkit_web_view_load_uri(page->view, own_page_address(options.url).c_str());
    if (options.visible) gtk_widget_show_all(GTK_WIDGET(page->window));
    else gtk_widget_show(GTK_WIDGET(page->view));
    windows_.emplace(options.label, std::move(page));
    send_event({}, "window-created", Json{{"label", options.label}}.dump());
    return {};
  }

  void open_main_window() {
    if (auto opened = open_window(app_config().main_window); !opened) {
      std::fprintf(stderr, "orvanix: %s\n", opened.error().message.c_str());
    }
  }

  // A test build's hook: once the main page has loaded, the script runs in it and its answer
  // goes to standard error as one line of JSON.
  void run_test_page_script(std::string script) {
    const auto main = windows_.find(app_config().main_window.label);
    if (main == windows_.end()) return;
    test_page_script_ = std::move(script);
    g_signal_connect(main->second->view, "load-changed", G_CALLBACK(on_main_page_load), this);
  }

  // After start-up: the tray, and the signals that end the loop as "tray-quit" does.
  void make_tray() {
    tray_ = std::make_unique<Tray>(shell_folder(),
                                   [this](std::string_view id) { on_tray_menu_event(id, tray_actions()); });
    for (const int signal_number : {SIGINT, SIGTERM}) {
      g_unix_signal_add(signal_number, +[](gpointer data) -> gboolean {
        auto* host = static_cast<DesktopHost*>(data);
        on_tray_menu_event("tray-quit", host->tray_actions());
        return G_SOURCE_CONTINUE;
      }, this);
    }
  }

  // The shell's clean-up once the loop has ended: the tray icon goes.
  void remove_tray() { tray_.reset(); }

  // Before the end: no new call is taken and the running ones get a few seconds to answer, so
  // a command halfway through its files is not cut short by the exit.
  void finish_calls() { router_.finish_calls(kClosingGrace); }

 private:
  // The shell's own folder (the older layout's data folder): web storage, the tray's picture.
  static std::filesystem::path shell_folder() {
    const auto roaming = user_data_dir();
    return roaming.empty() ? std::filesystem::path() : roaming / std::string(app_config().identifier);
  }

  static WebKitWebContext* make_web_context() {
    const auto folder = shell_folder();
    WebKitWebContext* context = nullptr;
    if (folder.empty()) {
      context = webkit_web_context_new();
    } else {
      const std::string cache =
          (std::filesystem::path(g_get_user_cache_dir()) / std::string(app_config().identifier)).string();
      // The page's local storage must outlive the run.
      WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
          "base-data-directory", (folder / "webview").c_str(), "base-cache-directory",
          cache.c_str(), nullptr);
      context = webkit_web_context_new_with_website_data_manager(data);
      g_object_unref(data);
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    return context;
  }

  static void install_corners_style_sheet() {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kCornersStyleSheet, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }

  // The dialog lives on the loop thread; the command thread waits for the choice.
  static std::optional<std::string> pick_folder(std::string_view title) {
    std::promise<std::optional<std::string>> chosen;
    auto choice = chosen.get_future();
    run_on_loop([&chosen, title = std::string(title)] {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
      g_signal_connect(dialog, "response", G_CALLBACK(on_folder_chosen), &chosen);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return choice.get();
  }

  static void on_folder_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        folder = name;
        g_free(name);
      }
    }
    static_cast<std::promise<std::optional<std::string>>*>(data)->set_value(std::move(folder));
    g_object_unref(dialog);
  }

  static void make_transparent(GtkWindow* window) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }

  TrayActions tray_actions() {
    return TrayActions{
        [this] {
          const auto main = windows_.find(app_config().main_window.label);
          if (main == windows_.end()) return;
          gtk_widget_show_all(GTK_WIDGET(main->second->window));
          gtk_window_present(main->second->window);
        },
        [this](std::string_view event, const Json& payload) { app().emit_event(event, payload); },
        [this](int exit_code) {
          exit_code_ = exit_code;
          gtk_main_quit();
        }};
  }

  void send_event(std::string_view window, std::string_view event, const std::string& payload) {
    for (const auto& [label, page] : windows_) {
      if (!window.empty() && label != window) continue;
      GVariantBuilder arguments;
      g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(std::string(event).c_str()));
      g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      webkit_web_view_call_async_javascript_function(page->view, kEventCall, -1,
                                                     g_variant_builder_end(&arguments), nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
    }
  }

  void run_window_command(const Request& request) { send_reply(request, window_command_reply(request)); }

  Reply window_command_reply(const Request& request) {
    const std::string_view key = request.command;
    if (key == "plugin:window|create" || key == "plugin:webview|create_webview_window") {
      auto options = read_window_options(request);
      if (!options) return options.error();
      if (auto opened = open_window(*options); !opened) return opened.error();
      return Json();
    }
    if (key == "plugin:window|get_all_windows") {
      Json labels = Json::array();
      for (const auto& [label, page] : windows_) labels.push_back(label);
      return labels;
    }
    // The window the call names, else the caller's own.
    auto label = read_optional_text_arg(request, "label");
    if (!label) return label.error();
    const std::string target_label = label->value_or(request.window);
    const auto target = windows_.find(target_label);
    if (target == windows_.end()) return CoreError{"no window labelled " + target_label};
    if (key == "plugin:window|close") {
      close_window(*target->second);
      return Json();
    }
    return run_window_operation(target->second->window, request);
  }

  static gboolean receive_message(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data) {
    auto* page = static_cast<PageWindow*>(data);
    page->host->route_message(*page, message, reply);
    return TRUE;
  }

  void route_message(const PageWindow& page, JSCValue* message, WebKitScriptMessageReply* reply) {
    if (!jsc_value_is_object(message)) return refuse_message(reply, "the IPC call is not an object");
    const auto key = text_property(message, "key");
    if (!key || !router_.accepts_key(*key)) {
      return refuse_message(reply, "the IPC call does not carry this run's key");
    }
    auto command = text_property(message, "cmd");
    if (!command || command->empty() || command->size() > kMaxCommandName) {
      return refuse_message(reply, "the IPC call names no command");
    }
    JSCValue* args = jsc_value_object_get_property(message, "args");
    std::optional<std::string> body;
    if (jsc_value_is_undefined(args) || jsc_value_is_null(args)) {
      body = std::string();
    } else if (!jsc_value_is_array_buffer(args) && !jsc_value_is_typed_array(args)) {
      char* json = jsc_value_to_json(args, 0);
      if (json == nullptr) {
        jsc_context_clear_exception(jsc_value_get_context(args));
        g_object_unref(args);
        return refuse_message(reply, "the IPC call's arguments are not JSON");
      }
      body = json;
      g_free(json);
    }
    g_object_unref(args);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    router_.route(std::move(*command),
                  body ? std::optional<std::string_view>(*body) : std::nullopt, page.label,
                  [pending](Answer answer) {
                    run_on_loop([pending, answer = std::move(answer)] { send_reply(pending, answer); });
                  });
  }

  // A close request, from the window's own button or from the page: "main" is only hidden.
  // Returns whether the window lives on.
  static bool refuse_close(PageWindow& page) {
    if (on_main_window_event(page.label, WindowEvent::CloseRequested) !=
        WindowResponse::RefuseCloseAndHide) {
      return false;
    }
    gtk_widget_hide(GTK_WIDGET(page.window));
    return true;
  }

  // Not through a delete event: a window that was never shown has nothing to deliver it to.
  static void close_window(PageWindow& page) {
    if (!refuse_close(page)) gtk_widget_destroy(GTK_WIDGET(page.window));
  }

  static gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer data) {
    return refuse_close(*static_cast<PageWindow*>(data));
  }

  static void on_window_event(PageWindow& page, WindowEvent event) {
    if (on_main_window_event(page.label, event) == WindowResponse::ApplyWindowFrame) {
      page.host->apply_window_frame(page.label);
    }
  }

  static gboolean on_focus_change(GtkWidget*, GdkEventFocus*, gpointer data) {
    on_window_event(*static_cast<PageWindow*>(data), WindowEvent::FocusChanged);
    return FALSE;
  }

  static void on_scale_change(GObject*, GParamSpec*, gpointer data) {
    on_window_event(*static_cast<PageWindow*>(data), WindowEvent::ScaleFactorChanged);
  }

  static void on_theme_changed(GObject*, GParamSpec*, gpointer data) {
    auto* host = static_cast<DesktopHost*>(data);
    for (const auto& [label, page] : host->windows_) {
      on_window_event(*page, WindowEvent::ThemeChanged);
    }
  }

  // The page docks its side panel by these reports.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* page = static_cast<PageWindow*>(data);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(page->window));
    const int x = event->x * scale, y = event->y * scale;
    const int width = event->width * scale, height = event->height * scale;
    const Json label = page->label;
    if (x != page->x || y != page->y) {
      page->x = x;
      page->y = y;
      page->host->send_event({}, "window-moved", Json{{"label", label}, {"x", x}, {"y", y}}.dump());
    }
    if (width != page->width || height != page->height) {
      page->width = width;
      page->height = height;
      page->host->send_event({}, "window-resized",
                             Json{{"label", label}, {"width", width}, {"height", height}}.dump());
      on_window_event(*page, WindowEvent::Resized);
    }
    return FALSE;
  }

  static void on_main_page_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* host = static_cast<DesktopHost*>(data);
    if (event != WEBKIT_LOAD_FINISHED || host->test_page_script_.empty()) return;
    const std::string script = std::exchange(host->test_page_script_, {});
    webkit_web_view_call_async_javascript_function(
        view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            std::fprintf(stderr, "orvanix: page script failed: %s\n", error->message);
            g_error_free(error);
            return;
          }
          char* json = jsc_value_to_json(value, 0);
          std::fprintf(stderr, "orvanix: page script: %s\n", json != nullptr ? json : "undefined");
          std::fflush(stderr);
          g_free(json);
          g_object_unref(value);
        },
        nullptr);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* page = static_cast<PageWindow*>(data);
    DesktopHost* host = page->host;
    const std::string label = page->label;
    g_signal_handlers_disconnect_by_data(page->content, page);
    g_object_unref(page->content);
    host->windows_.erase(label);
    host->send_event({}, "window-destroyed", Json{{"label", label}}.dump());
  }

  CommandRouter router_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserScript* key_script_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::map<std::string, std::unique_ptr<PageWindow>> windows_;
  std::unique_ptr<Tray> tray_;
  std::string test_page_script_;
  int exit_code_ = 0;
};

}  // namespace

extern "C" int orvanix_run_desktop_host(const std::vector<std::string>& arguments) {
  // The views never draw on the GPU (acceleration policy NEVER), yet with the web engine's
  // DMA-BUF renderer on, making the web context first brings up a GL display (on software GL the
  // whole LLVM stack and a thread per core), about 100 ms ahead of the page's load. Off, the
  // engine draws the same pages through shared memory and opens its display only once the web
  // process is starting. A player's own choice of the variable stands.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "orvanix: no display to open a window on (--headless serves the launcher over HTTP)\n");
    return 1;
  }
  // Lives until the process ends: once the loop has run, the process ends without unwinding.
  auto host = std::make_unique<DesktopHost>(answer_trace_of_environment());
  host->open_main_window();
  if (auto script = test_page_script_of_environment()) host->run_test_page_script(std::move(*script));
  host->start_before_commands(arguments);
  host->apply_window_frame(app_config().main_window.label);
  host->make_tray();
  gtk_main();
  host->remove_tray();
  host->finish_calls();
  // The program's own work beyond the calls (the background worker) is not wound down.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(host->exit_code());
}
