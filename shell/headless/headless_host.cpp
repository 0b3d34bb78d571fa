#include "shell/headless/headless_host.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "shell/common/assets.h"
#include "shell/common/launcher_start.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A subscriber that falls this far behind has stopped reading; it is dropped, and the page's
// event source connects again.
constexpr std::size_t kMaxPendingEvents = 1024;
constexpr std::size_t kMaxPendingBytes = 1024 * 1024;
// The one window has one page; a few more streams cover a reload whose old stream is still
// going. A new stream past them ends the oldest, which can only be a page gone or going.
constexpr std::size_t kMaxStreams = 4;
// A quiet stream still writes now and then, so a client that went away is noticed.
constexpr auto kKeepAliveInterval = 15s;
constexpr std::size_t kMaxWindowLabel = 64;
// A connection's whole request head, and the buffer its body is read through, live in this
// much memory; a longer head is answered 431 by the library.
constexpr unsigned kConnectionMemory = 32 * 1024;
// A page's requests carry about fifteen header lines.
constexpr unsigned kMaxHeaderLines = 64;
// Every client is this machine, so a peer address tells nothing: the page and any other local
// process look alike until a request shows the key. Connections that have not shown it (the
// page's file requests among them) share a few places; a new one past them closes the oldest,
// so idle connections never keep the page's calls and streams out of the rest.
constexpr std::size_t kUnprovenConnections = 32;
constexpr unsigned kMaxConnections = 256 + kUnprovenConnections;
// A connection that has shown the key is the page's: its next head may take this much longer.
constexpr int kProvenHeadDeadlineFactor = 4;
// A connection that neither sends nor takes a byte for this long is closed; one waiting for
// its command's answer or between events is not, since it is not being served.
constexpr unsigned kIdleSeconds = 30;
// How long finish_calls waits at most on the signal that ends the program.
constexpr auto kClosingGrace = 5s;

// One call from its head to its answer. The event thread owns it; the command's answer
// arrives from another thread under the mutex.
struct Call {
  std::string command;
  std::string window;
  bool raw_body = false;
  std::size_t limit = 0;
  std::string body;
  bool routed = false;
  bool holds_large_place = false;  // the server's one place for a large body being read

  std::mutex mutex;
  MHD_Connection* connection = nullptr;  // null once the request is over
  bool suspended = false;
  std::optional<Answer> answer;
};

// An event stream; its connection is suspended while nothing is pending.
struct Stream {
  std::mutex mutex;
  std::deque<std::string> pending;
  std::size_t pending_bytes = 0;
  int socket = -1;  // to notice a reader that hung up while the connection is suspended
  std::string sending;
  std::size_t sent = 0;
  MHD_Connection* connection = nullptr;  // null once the response is gone
  bool suspended = false;
  bool closed = false;
};

// Only from a holder of the stream's mutex: its pending frames go, and its response ends.
void drop(Stream& stream) {
  stream.closed = true;
  std::deque<std::string>().swap(stream.pending);
  stream.pending_bytes = 0;
}

// Only from a holder of the stream's mutex.
void wake(Stream& stream) {
  if (!stream.suspended || stream.connection == nullptr) return;
  stream.suspended = false;
  MHD_resume_connection(stream.connection);
}

// The open event streams. The headless host has one window, "main", which every stream serves.
class EventHub {
 public:
  std::shared_ptr<Stream> subscribe(MHD_Connection* connection) {
    auto stream = std::make_shared<Stream>();
    stream->connection = connection;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    stream->socket = info == nullptr ? -1 : info->connect_fd;
    stream->pending.push_back(": open\n\n");  // tells the client the stream is open
    std::lock_guard<std::mutex> lock(mutex_);
    stream->closed = closed_;
    std::size_t open = 0;
    for (const auto& other : streams_) {
      std::lock_guard<std::mutex> other_lock(other->mutex);
      if (!other->closed) ++open;
    }
    for (auto other = streams_.begin(); open >= kMaxStreams && other != streams_.end(); ++other) {
      std::lock_guard<std::mutex> other_lock((*other)->mutex);
      if ((*other)->closed) continue;
      (*other)->closed = true;
      wake(**other);
      --open;
    }
    streams_.push_back(stream);
    return stream;
  }

  void unsubscribe(const std::shared_ptr<Stream>& stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.remove(stream);
  }

  void publish(const std::string& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& stream : streams_) {
      std::lock_guard<std::mutex> stream_lock(stream->mutex);
      if (stream->closed) continue;
      if (stream->pending.size() >= kMaxPendingEvents ||
          stream->pending_bytes + frame.size() > kMaxPendingBytes) {
        drop(*stream);
      } else {
        stream->pending.push_back(frame);
        stream->pending_bytes += frame.size();
      }
      wake(*stream);
    }
  }

  // A suspended connection is out of the library's event loop, so a reader that hung up would
  // go unnoticed until the next frame: its stream is ended here instead.
  void end_hung_up() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& stream : streams_) {
      std::lock_guard<std::mutex> stream_lock(stream->mutex);
      if (stream->closed || !stream->suspended || stream->socket < 0) continue;
      pollfd watched{stream->socket, POLLRDHUP, 0};
      if (::poll(&watched, 1, 0) <= 0 || (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      drop(*stream);
      wake(*stream);
    }
  }

  void close_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (const auto& stream : streams_) {
      std::lock_guard<std::mutex> stream_lock(stream->mutex);
      stream->closed = true;
      wake(*stream);
    }
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<Stream>> streams_;
  bool closed_ = false;
};

// What an event stream's response holds until the library lets it go.
struct StreamHandle {
  EventHub* events;
  std::shared_ptr<Stream> stream;
};

// The library calls the content reader on the event thread whenever the socket can take more.
ssize_t read_stream(void* context, std::uint64_t, char* buffer, std::size_t room) {
  Stream& stream = *static_cast<StreamHandle*>(context)->stream;
  std::lock_guard<std::mutex> lock(stream.mutex);
  if (stream.sent == stream.sending.size()) {
    if (stream.closed) return MHD_CONTENT_READER_END_OF_STREAM;
    if (stream.pending.empty()) {
      // Nothing to send: the connection leaves the event loop until a frame arrives.
      stream.suspended = true;
      MHD_suspend_connection(stream.connection);
      return 0;
    }
    stream.sending = std::move(stream.pending.front());
    stream.pending.pop_front();
    stream.pending_bytes -= stream.sending.size();
    stream.sent = 0;
  }
  const std::size_t size = std::min(room, stream.sending.size() - stream.sent);
  std::copy_n(stream.sending.data() + stream.sent, size, buffer);
  stream.sent += size;
  return static_cast<ssize_t>(size);
}

// The response is gone, and its connection with it (or it is going, before the library frees
// the connection): nothing may resume that connection again.
void end_stream(void* context) {
  auto* handle = static_cast<StreamHandle*>(context);
  {
    std::lock_guard<std::mutex> lock(handle->stream->mutex);
    handle->stream->connection = nullptr;
    handle->stream->closed = true;
  }
  handle->events->unsubscribe(handle->stream);
  delete handle;
}

enum class AfterAnswer { KeepOpen, Close };

MHD_Result respond(MHD_Connection* connection, unsigned status, std::string_view body,
                   const char* content_type, AfterAnswer after = AfterAnswer::KeepOpen,
                   std::string_view security_policy = {}) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", content_type);
  if (!security_policy.empty()) {
    MHD_add_response_header(response, "Content-Security-Policy",
                            std::string(security_policy).c_str());
  }
  if (after == AfterAnswer::Close) MHD_add_response_header(response, "Connection", "close");
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// Refusals of a head: whatever body follows is not read, so the connection ends.
MHD_Result refuse(MHD_Connection* connection) {
  return respond(connection, 403, "forbidden", "text/plain; charset=utf-8", AfterAnswer::Close);
}

MHD_Result respond_error(MHD_Connection* connection, std::string_view text,
                         AfterAnswer after = AfterAnswer::KeepOpen) {
  const std::string body =
      Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  return respond(connection, 400, body, "application/json", after);
}

struct HeaderCount {
  const char* name;
  unsigned count = 0;
  const char* value = nullptr;
};

// A header given once, or nothing: a repeated one counts as foreign.
std::optional<std::string_view> single_value(MHD_Connection* connection, enum MHD_ValueKind kind,
                                             const char* name, unsigned* count = nullptr) {
  HeaderCount found{name};
  MHD_get_connection_values(
      connection, kind,
      [](void* context, enum MHD_ValueKind, const char* key, const char* value) {
        auto& wanted = *static_cast<HeaderCount*>(context);
        if (strcasecmp(key, wanted.name) == 0) {
          ++wanted.count;
          wanted.value = value == nullptr ? "" : value;
        }
        return MHD_YES;
      },
      &found);
  if (count != nullptr) *count = found.count;
  if (found.count != 1) return std::nullopt;
  return std::string_view(found.value);
}

bool is_label_text(std::string_view label) {
  return !label.empty() && label.size() <= kMaxWindowLabel &&
         std::all_of(label.begin(), label.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

// The handler sees the path and the arguments as C strings, so a decoded NUL would end them
// early: "/ipc/core_status%00x" would call core_status. A text holding an escaped NUL is left as
// it came, so it names no command and carries no key.
std::size_t unescape_without_nul(void*, MHD_Connection*, char* text) {
  if (std::strstr(text, "%00") != nullptr) return std::strlen(text);
  return MHD_http_unescape(text);
}

// Per connection, for the head deadline and the places of those without the key: when it
// opened, when its present head began, and the socket to cut.
struct Peer {
  int socket = -1;
  Clock::time_point opened;
  Clock::time_point head_began;
  bool head_received = false;
  bool proven = false;  // a request of it carried the key
  bool cut = false;
};

// Only from a holder of the peers' mutex. The library closes the socket once it sees the end.
void cut(Peer& peer) {
  peer.cut = true;
  ::shutdown(peer.socket, SHUT_RDWR);
}

}  // namespace

struct HeadlessHost::Server {
  explicit Server(AnswerTrace trace, std::chrono::milliseconds deadline)
      : router{ShellHost{[this](std::string_view window, std::string_view event,
                                std::string payload_json) {
                           if (!window.empty() && window != "main") return;
                           events.publish("event: " + std::string(event) + "\ndata: " +
                                          payload_json + "\n\n");
                         },
                         [](Request request) {
                           send_reply(request, CoreError{shell_command_not_available_text(
                                                   request.command)});
                         }},
               trace},
        head_deadline(deadline) {}

  EventHub events;
  CommandRouter router;
  std::chrono::milliseconds head_deadline;
  int listening = -1;
  int port = 0;
  MHD_Daemon* daemon = nullptr;
  std::atomic<bool> stopping = false;
  // Whether a large argument body is being read; the event thread's alone.
  bool reading_large_body = false;

  // The calls from their head to their end, so that stop() can resume every suspended one and
  // finish_calls can wait for them.
  std::mutex calls_mutex;
  std::condition_variable calls_ended;
  std::unordered_set<std::shared_ptr<Call>> calls;

  std::mutex peers_mutex;
  std::unordered_map<MHD_Connection*, Peer> peers;

  std::mutex housekeeping_mutex;
  std::condition_variable housekeeping_wake;
  bool housekeeping_stops = false;
  std::thread housekeeping;

  // Only this address may talk to the host: another Host is a rebound name, another Origin a
  // foreign page.
  bool is_own_address(MHD_Connection* connection) const {
    const std::string self = "127.0.0.1:" + std::to_string(port);
    const std::string self_by_name = "localhost:" + std::to_string(port);
    const auto host = single_value(connection, MHD_HEADER_KIND, "Host");
    if (!host || (*host != self && *host != self_by_name)) return false;
    unsigned origins = 0;
    const auto origin = single_value(connection, MHD_HEADER_KIND, "Origin", &origins);
    if (origins == 0) return true;
    return origin && (*origin == "http://" + self || *origin == "http://" + self_by_name);
  }

  bool carries_key(MHD_Connection* connection, std::string_view path) const {
    const auto key = path == "/ipc/events"
                         ? single_value(connection, MHD_GET_ARGUMENT_KIND, "key")
                         : single_value(connection, MHD_HEADER_KIND, "X-Orvanix-Key");
    return key && router.accepts_key(*key);
  }

  void note_head(MHD_Connection* connection, bool received) {
    std::lock_guard<std::mutex> lock(peers_mutex);
    const auto found = peers.find(connection);
    if (found == peers.end()) return;
    found->second.head_received = received;
    if (!received) found->second.head_began = Clock::now();
  }

  void note_key(MHD_Connection* connection) {
    std::lock_guard<std::mutex> lock(peers_mutex);
    const auto found = peers.find(connection);
    if (found != peers.end()) found->second.proven = true;
  }

  // The first look at a request, once its head is in and before any of its body is read.
  MHD_Result begin(MHD_Connection* connection, std::string_view path, std::string_view method,
                   void** request_context) {
    note_head(connection, true);
    if (MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr) >
        static_cast<int>(kMaxHeaderLines)) {
      return respond(connection, 431, "too many header lines", "text/plain; charset=utf-8",
                     AfterAnswer::Close);
    }
    const bool is_bridge = path.starts_with("/ipc/");
    if (!is_own_address(connection) || (is_bridge && !carries_key(connection, path))) {
      return refuse(connection);
    }
    if (is_bridge) note_key(connection);
    if (method == "GET" && path == "/ipc/events") return open_stream(connection);
    if (method == "POST" && is_bridge && path.size() > 5) {
      return begin_call(connection, path.substr(5), request_context);
    }
    if (method == "GET" || method == "HEAD") return serve_page(connection, path);
    return respond(connection, 404, "not found", "text/plain; charset=utf-8");
  }

  MHD_Result begin_call(MHD_Connection* connection, std::string_view command,
                        void** request_context) {
    auto call = std::make_shared<Call>();
    call->command = std::string(command);
    call->window = "main";
    unsigned windows = 0;
    const auto named = single_value(connection, MHD_HEADER_KIND, "X-Orvanix-Window", &windows);
    if (windows != 0) {
      if (!named || !is_label_text(*named)) {
        return respond_error(connection, "X-Orvanix-Window names no window", AfterAnswer::Close);
      }
      call->window = std::string(*named);
    }
    call->limit = argument_size_limit(call->command);
    // A body held while it arrives counts as much as a parsed one: one large one at a time.
    const bool large = takes_large_arguments(call->command);
    if (large && reading_large_body) {
      return respond_error(connection, kLargeCallBusyText, AfterAnswer::Close);
    }
    if (const auto length = single_value(connection, MHD_HEADER_KIND, "Content-Length")) {
      std::uint64_t declared = 0;
      const auto [end, error] =
          std::from_chars(length->data(), length->data() + length->size(), declared);
      if (error != std::errc() || declared > call->limit) {
        return respond_error(connection, arguments_too_large_text(call->command),
                             AfterAnswer::Close);
      }
      call->body.reserve(declared);
    }
    call->raw_body = single_value(connection, MHD_HEADER_KIND, "Content-Type") ==
                     std::string_view("application/octet-stream");
    // Only a call that is kept gives the place back, so it is taken after the last refusal.
    reading_large_body = reading_large_body || large;
    call->holds_large_place = large;
    call->connection = connection;
    {
      std::lock_guard<std::mutex> lock(calls_mutex);
      calls.insert(call);
    }
    *request_context = new std::shared_ptr<Call>(std::move(call));
    return MHD_YES;
  }

  // Later looks at a call: a piece of its body, its end, or the wake-up its answer brought.
  MHD_Result continue_call(MHD_Connection* connection, const std::shared_ptr<Call>& call,
                           const char* data, std::size_t* size) {
    if (!call->routed) {
      if (*size > 0) {
        // A chunked body has no length to refuse up front, and the library cannot answer in
        // the middle of a body: past the limit the connection ends, nothing more is read.
        if (*size > call->limit - call->body.size()) return MHD_NO;
        call->body.append(data, *size);
        *size = 0;
        return MHD_YES;
      }
      route(call);
    }
    std::lock_guard<std::mutex> lock(call->mutex);
    if (call->answer) {
      const Answer& given = *call->answer;
      if (given.kind == Answer::Kind::Value) {
        return respond(connection, 200, given.text, "application/json");
      }
      return respond_error(connection, given.text);
    }
    if (stopping) return MHD_NO;
    // The command runs elsewhere; meanwhile the connection leaves the event loop.
    call->suspended = true;
    MHD_suspend_connection(connection);
    return MHD_YES;
  }

  void give_back_large_place(Call& call) {
    if (!call.holds_large_place) return;
    call.holds_large_place = false;
    reading_large_body = false;
  }

  void route(const std::shared_ptr<Call>& call) {
    call->routed = true;
    give_back_large_place(*call);
    std::optional<std::string_view> body;
    if (!call->raw_body) body = call->body;
    router.route(call->command, body, call->window, [call](Answer answer) {
      std::lock_guard<std::mutex> lock(call->mutex);
      call->answer = std::move(answer);
      if (call->suspended && call->connection != nullptr) {
        call->suspended = false;
        MHD_resume_connection(call->connection);
      }
    });
    std::string().swap(call->body);
  }

  void end_request(MHD_Connection* connection, void** request_context) {
    note_head(connection, false);
    if (*request_context == nullptr) return;
    auto* holder = static_cast<std::shared_ptr<Call>*>(*request_context);
    give_back_large_place(**holder);
    {
      std::lock_guard<std::mutex> lock((*holder)->mutex);
      (*holder)->connection = nullptr;
    }
    {
      std::lock_guard<std::mutex> lock(calls_mutex);
      calls.erase(*holder);
      calls_ended.notify_all();
    }
    delete holder;
    *request_context = nullptr;
  }

  MHD_Result open_stream(MHD_Connection* connection) {
    auto* handle = new StreamHandle{&events, events.subscribe(connection)};
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 4096, &read_stream, handle, &end_stream);
    if (response == nullptr) {
      end_stream(handle);
      return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", "text/event-stream");
    MHD_add_response_header(response, "Cache-Control", "no-cache");
    const MHD_Result queued = MHD_queue_response(connection, 200, response);
    MHD_destroy_response(response);
    return queued;
  }

  MHD_Result serve_page(MHD_Connection* connection, std::string_view path) {
    const AssetResponse asset = serve_asset(path);
    return respond(connection, static_cast<unsigned>(asset.status), asset.body,
                   asset.content_type.c_str(), AfterAnswer::KeepOpen,
                   asset.content_security_policy);
  }

  void note_connection(MHD_Connection* connection, enum MHD_ConnectionNotificationCode change) {
    std::lock_guard<std::mutex> lock(peers_mutex);
    if (change == MHD_CONNECTION_NOTIFY_CLOSED) {
      // The library closes the socket only after this returns, so cut_late_heads never
      // touches a descriptor that has been closed and reused.
      peers.erase(connection);
      return;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const auto now = Clock::now();
    make_room_without_key();
    peers[connection] = Peer{info == nullptr ? -1 : info->connect_fd, now, now};
  }

  // Only from a holder of the peers' mutex, before a new connection takes its place.
  void make_room_without_key() {
    std::size_t unproven = 0;
    Peer* oldest = nullptr;
    for (auto& [connection, peer] : peers) {
      if (peer.proven || peer.cut || peer.socket < 0) continue;
      ++unproven;
      if (oldest == nullptr || peer.opened < oldest->opened) oldest = &peer;
    }
    if (unproven >= kUnprovenConnections) cut(*oldest);
  }

  // A head that trickles in a byte at a time never goes idle, so the idle timeout alone does
  // not end it: the whole head has its deadline.
  void cut_late_heads() {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(peers_mutex);
    for (auto& [connection, peer] : peers) {
      if (peer.head_received || peer.cut || peer.socket < 0) continue;
      const auto deadline = peer.proven ? head_deadline * kProvenHeadDeadlineFactor : head_deadline;
      if (now - peer.head_began < deadline) continue;
      cut(peer);
    }
  }

  void keep_house() {
    const auto tick = std::clamp<std::chrono::milliseconds>(head_deadline / 4, 10ms, 1000ms);
    auto last_keep_alive = Clock::now();
    std::unique_lock<std::mutex> lock(housekeeping_mutex);
    while (!housekeeping_wake.wait_for(lock, tick, [this] { return housekeeping_stops; })) {
      lock.unlock();
      cut_late_heads();
      events.end_hung_up();
      if (Clock::now() - last_keep_alive >= kKeepAliveInterval) {
        last_keep_alive = Clock::now();
        events.publish(": keep-alive\n\n");
      }
      lock.lock();
    }
  }

  static MHD_Result on_request(void* context, MHD_Connection* connection, const char* url,
                               const char* method, const char*, const char* data,
                               std::size_t* size, void** request_context) {
    auto& server = *static_cast<Server*>(context);
    if (*request_context == nullptr) return server.begin(connection, url, method, request_context);
    const auto call = *static_cast<std::shared_ptr<Call>*>(*request_context);
    return server.continue_call(connection, call, data, size);
  }

  Result<void> start() {
    daemon = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &Server::on_request, this,
        MHD_OPTION_LISTEN_SOCKET, listening,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(kConnectionMemory),
        MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
        MHD_OPTION_UNESCAPE_CALLBACK, &unescape_without_nul, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED,
        +[](void* context, MHD_Connection* connection, void** request_context,
            enum MHD_RequestTerminationCode) {
          static_cast<Server*>(context)->end_request(connection, request_context);
        },
        this,
        MHD_OPTION_NOTIFY_CONNECTION,
        +[](void* context, MHD_Connection* connection, void**,
            enum MHD_ConnectionNotificationCode change) {
          static_cast<Server*>(context)->note_connection(connection, change);
        },
        this, MHD_OPTION_END);
    if (daemon == nullptr) return CoreError{"cannot serve on 127.0.0.1:" + std::to_string(port)};
    listening = -1;  // the daemon's now
    housekeeping = std::thread([this] { keep_house(); });
    return {};
  }

  bool finish_calls(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    if (!router.finish_calls(limit)) return false;
    std::unique_lock<std::mutex> lock(calls_mutex);
    return calls_ended.wait_until(lock, deadline, [this] { return calls.empty(); });
  }

  void stop() {
    if (daemon == nullptr) {
      if (listening >= 0) ::close(listening);
      listening = -1;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(housekeeping_mutex);
      housekeeping_stops = true;
    }
    housekeeping_wake.notify_all();
    housekeeping.join();
    // The library must not be stopped while a connection is suspended: every one is woken, and
    // from now on none is suspended again.
    stopping = true;
    events.close_all();
    {
      std::lock_guard<std::mutex> lock(calls_mutex);
      for (const auto& call : calls) {
        std::lock_guard<std::mutex> call_lock(call->mutex);
        if (!call->suspended || call->connection == nullptr) continue;
        call->suspended = false;
        MHD_resume_connection(call->connection);
      }
    }
    MHD_stop_daemon(daemon);
    daemon = nullptr;
  }
};

HeadlessHost::HeadlessHost(AnswerTrace trace, std::chrono::milliseconds head_deadline)
    : server_(std::make_unique<Server>(trace, head_deadline)) {}

HeadlessHost::~HeadlessHost() { stop(); }

AppContext& HeadlessHost::app() { return server_->router.app(); }

const std::string& HeadlessHost::invoke_key() const { return server_->router.invoke_key(); }

Result<void> HeadlessHost::bind(std::uint16_t port) {
  const CoreError cannot_listen{"cannot listen on 127.0.0.1:" + std::to_string(port)};
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listening < 0) return cannot_listen;
  const int reuse = 1;
  ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listening, SOMAXCONN) != 0 ||
      ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listening);
    return cannot_listen;
  }
  server_->listening = listening;
  server_->port = ntohs(address.sin_port);
  return {};
}

std::uint16_t HeadlessHost::port() const { return static_cast<std::uint16_t>(server_->port); }

std::string HeadlessHost::page_address() const {
  return "http://127.0.0.1:" + std::to_string(server_->port) + "/index.html#key=" + invoke_key();
}

Result<void> HeadlessHost::start_serving() { return server_->start(); }

bool HeadlessHost::finish_calls(std::chrono::milliseconds limit) {
  return server_->finish_calls(limit);
}

void HeadlessHost::stop() { server_->stop(); }

int run_headless_host(const std::vector<std::string>& arguments, std::uint16_t port,
                      AnswerTrace trace) {
  // Blocked before any thread starts, so every thread inherits the mask and the signals wait
  // for this one.
  sigset_t endings;
  sigemptyset(&endings);
  sigaddset(&endings, SIGINT);
  sigaddset(&endings, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &endings, nullptr);

  HeadlessHost host(trace);
  // The end a signal brings, so the clean-up below runs on this thread either way.
  host.app().end_application = [] { ::kill(::getpid(), SIGTERM); };
  if (auto bound = host.bind(port); !bound) {
    std::fprintf(stderr, "orvanix: %s\n", bound.error().message.c_str());
    return 1;
  }
  if (auto started = start_launcher(host.app(), arguments); !started) {
    std::fprintf(stderr, "Failed to setup app: %s\n", started.error().message.c_str());
    return 1;
  }
  if (auto serving = host.start_serving(); !serving) {
    std::fprintf(stderr, "orvanix: %s\n", serving.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", host.page_address().c_str());
  std::fflush(stdout);
  int ending = 0;
  sigwait(&endings, &ending);
  // The running command finishes and its answer goes out; the rest of the program's work (the
  // background worker, a task) is not wound down.
  host.finish_calls(kClosingGrace);
  std::fflush(stderr);
  _exit(0);
}
