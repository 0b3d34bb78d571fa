#include "shell/headless/headless_host.h"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <list>
#include <mutex>

#include "shell/common/assets.h"
#include "shell/common/command_router.h"
#include "shell/common/launcher_start.h"

namespace {

using namespace std::chrono_literals;

// A subscriber that falls this far behind has stopped reading; it is dropped, and the page's
// event source connects again.
constexpr std::size_t kMaxPendingEvents = 1024;
// A quiet stream still writes now and then, so a client that went away is noticed.
constexpr auto kKeepAliveInterval = 15s;
// Event streams and calls waiting for long commands each hold a thread.
constexpr std::size_t kServerThreads = 16;
constexpr std::size_t kMaxWindowLabel = 64;

struct Subscriber {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> pending;
  bool closed = false;
};

// The open event streams. The headless host has one window, "main", which every stream serves.
class EventHub {
 public:
  std::shared_ptr<Subscriber> subscribe() {
    auto subscriber = std::make_shared<Subscriber>();
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.push_back(subscriber);
    return subscriber;
  }

  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.remove(subscriber);
  }

  void publish(const std::string& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& subscriber : subscribers_) {
      std::lock_guard<std::mutex> subscriber_lock(subscriber->mutex);
      if (subscriber->pending.size() >= kMaxPendingEvents) subscriber->closed = true;
      else subscriber->pending.push_back(frame);
      subscriber->wake.notify_one();
    }
  }

  void close_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& subscriber : subscribers_) {
      std::lock_guard<std::mutex> subscriber_lock(subscriber->mutex);
      subscriber->closed = true;
      subscriber->wake.notify_one();
    }
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;
};

void refuse(httplib::Response& response) {
  response.status = 403;
  response.set_content("forbidden", "text/plain; charset=utf-8");
}

// A header given once, or nothing: a repeated one counts as foreign.
std::optional<std::string> single_header(const httplib::Request& request, const char* name) {
  if (request.get_header_value_count(name) != 1) return std::nullopt;
  return request.get_header_value(name);
}

bool is_label_text(const std::string& label) {
  return !label.empty() && label.size() <= kMaxWindowLabel &&
         std::all_of(label.begin(), label.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

struct HeadlessHost::Server {
  EventHub events;
  CommandRouter router{ShellHost{
      [this](std::string_view window, std::string_view event, std::string payload_json) {
        if (!window.empty() && window != "main") return;
        events.publish("event: " + std::string(event) + "\ndata: " + payload_json + "\n\n");
      },
      [](Request request) {
        send_reply(request, CoreError{shell_command_not_available_text(request.command)});
      }}};
  httplib::Server http;
  int port = 0;

  // Only this address may talk to the host: another Host is a rebound name, another Origin a
  // foreign page.
  bool is_own_address(const httplib::Request& request) const {
    const std::string self = "127.0.0.1:" + std::to_string(port);
    const std::string self_by_name = "localhost:" + std::to_string(port);
    const auto host = single_header(request, "Host");
    if (!host || (*host != self && *host != self_by_name)) return false;
    if (request.get_header_value_count("Origin") == 0) return true;
    const auto origin = single_header(request, "Origin");
    return origin && (*origin == "http://" + self || *origin == "http://" + self_by_name);
  }

  bool carries_key(const httplib::Request& request) const {
    if (request.path == "/ipc/events") {
      return request.get_param_value_count("key") == 1 &&
             router.accepts_key(request.get_param_value("key"));
    }
    const auto key = single_header(request, "X-Orvanix-Key");
    return key && router.accepts_key(*key);
  }

  void answer_call(const httplib::Request& request, httplib::Response& response) {
    std::string window = "main";
    if (request.has_header("X-Orvanix-Window")) {
      const auto named = single_header(request, "X-Orvanix-Window");
      if (!named || !is_label_text(*named)) {
        response.status = 400;
        response.set_content(Json("X-Orvanix-Window names no window").dump(), "application/json");
        return;
      }
      window = *named;
    }
    std::optional<std::string_view> body;
    if (request.get_header_value("Content-Type") != "application/octet-stream") body = request.body;
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    router.route(request.matches[1], body, std::move(window),
                 [answered](Answer given) { answered->set_value(std::move(given)); });
    const Answer given = answer.get();
    if (given.kind == Answer::Kind::Value) {
      response.set_content(given.text, "application/json");
      return;
    }
    response.status = 400;
    response.set_content(Json(given.text).dump(-1, ' ', false, Json::error_handler_t::replace),
                         "application/json");
  }

  void open_event_stream(httplib::Response& response) {
    auto subscriber = events.subscribe();
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream",
        [subscriber, greeted = false](std::size_t, httplib::DataSink& sink) mutable {
          // The first line tells the client the stream is open, before any event exists.
          if (!greeted) {
            greeted = true;
            return sink.write(": open\n\n", 8);
          }
          std::unique_lock<std::mutex> lock(subscriber->mutex);
          subscriber->wake.wait_for(lock, kKeepAliveInterval, [&] {
            return subscriber->closed || !subscriber->pending.empty();
          });
          if (subscriber->closed) return false;
          if (subscriber->pending.empty()) return sink.write(": keep-alive\n\n", 14);
          std::string frame = std::move(subscriber->pending.front());
          subscriber->pending.pop_front();
          lock.unlock();
          return sink.write(frame.data(), frame.size());
        },
        [this, subscriber](bool) { events.unsubscribe(subscriber); });
  }

  void serve_page(const httplib::Request& request, httplib::Response& response) {
    AssetResponse asset = serve_asset(request.path);
    response.status = asset.status;
    if (!asset.content_security_policy.empty()) {
      response.set_header("Content-Security-Policy", std::string(asset.content_security_policy));
    }
    response.set_content(std::move(asset.body), asset.content_type.c_str());
  }

  Server() {
    http.set_tcp_nodelay(true);
    http.set_payload_max_length(kMaxArgumentsSize);
    http.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // Before any body is read: a foreign or keyless call is turned away at its headers.
    http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      const bool is_bridge = request.path.starts_with("/ipc/");
      if (!is_own_address(request) || (is_bridge && !carries_key(request))) {
        refuse(response);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    http.Get("/ipc/events", [this](const httplib::Request&, httplib::Response& response) {
      open_event_stream(response);
    });
    http.Post("/ipc/(.+)", [this](const httplib::Request& request, httplib::Response& response) {
      answer_call(request, response);
    });
    http.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      serve_page(request, response);
    });
  }
};

HeadlessHost::HeadlessHost() : server_(std::make_unique<Server>()) {}

HeadlessHost::~HeadlessHost() {
  stop();
}

AppContext& HeadlessHost::app() { return server_->router.app(); }

const std::string& HeadlessHost::invoke_key() const { return server_->router.invoke_key(); }

Result<void> HeadlessHost::bind(std::uint16_t port) {
  const int bound = port == 0 ? server_->http.bind_to_any_port("127.0.0.1")
                              : (server_->http.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    return CoreError{"cannot listen on 127.0.0.1:" + std::to_string(port)};
  }
  server_->port = bound;
  return {};
}

std::uint16_t HeadlessHost::port() const { return static_cast<std::uint16_t>(server_->port); }

std::string HeadlessHost::page_address() const {
  return "http://127.0.0.1:" + std::to_string(server_->port) + "/index.html#key=" + invoke_key();
}

void HeadlessHost::serve() { server_->http.listen_after_bind(); }

void HeadlessHost::stop() {
  server_->events.close_all();
  server_->http.stop();
}

int run_headless_host(const std::vector<std::string>& arguments, std::uint16_t port) {
  // Any thread may take the signal (the web engine's libraries start threads of their own as
  // they load), so a handler ends the process rather than one thread waiting for it. The
  // program's own work is not wound down; the kernel closes the listening socket.
  struct sigaction ending {};
  ending.sa_handler = [](int) { _exit(0); };
  sigemptyset(&ending.sa_mask);
  sigaction(SIGINT, &ending, nullptr);
  sigaction(SIGTERM, &ending, nullptr);

  HeadlessHost host;
  if (auto bound = host.bind(port); !bound) {
    std::fprintf(stderr, "orvanix: %s\n", bound.error().message.c_str());
    return 1;
  }
  if (auto started = start_launcher(host.app(), arguments); !started) {
    std::fprintf(stderr, "Failed to setup app: %s\n", started.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", host.page_address().c_str());
  std::fflush(stdout);
  host.serve();
  return 1;
}
