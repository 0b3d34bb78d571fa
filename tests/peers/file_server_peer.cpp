/*
 * Serves HTTP on a loopback socket from one thread, one connection at a time and one request per
 * connection, and can misbehave as its behaviour object tells it. The constructor binds the socket
 * and starts serve, which hands each connection to answer; answer records the request, then picks
 * a scripted answer, a redirect, a 404 or file bytes. The mutex guards the records and the stop
 * flag, which other threads share with the serving one. The destructor wakes the thread and joins
 * it.
 */
#include "tests/peers/file_server_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

#include "tests/peers/send_all.h"

namespace {

constexpr std::size_t kHeadLimit = 16384;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Gives the head without its closing blank line and drops any bytes that came after it. Nothing
// comes back when the client closes early, the read fails or the head passes the limit unfinished.
std::optional<std::string> read_head(int connection) {
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kHeadLimit) return std::nullopt;
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return head.substr(0, head.find("\r\n\r\n"));
}

RecordedRequest parse_request(const std::string& head) {
  RecordedRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto space = first.find(' ');
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from position 4:
  // "/a".
  request.path = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    request.header_names.push_back(name);
    const auto value_start = line.find_first_not_of(' ', colon + 1);
    const std::string value = value_start == std::string::npos ? "" : line.substr(value_start);
    if (name == "range") request.range = value;
    if (name == "if-range") request.if_range = value;
  }
  return request;
}

std::string head_text(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                      std::optional<std::size_t> body_length) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " Peer\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  if (body_length) text += "Content-Length: " + std::to_string(*body_length) + "\r\n";
  text += "Connection: close\r\n\r\n";
  return text;
}

// The offset of "bytes=N-", or nothing for any other form.
std::optional<std::size_t> range_start(const std::optional<std::string>& range) {
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return std::nullopt;
  // "bytes=100-" has 10 characters, so this takes 3 from position 6. The tests above ensure at
  // least 7 characters, so the length cannot wrap; "bytes=-" gives no digits.
  const std::string digits = range->substr(6, range->size() - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(digits);
}

}  // namespace

FileServerPeer::FileServerPeer(FileServerBehaviour behaviour) : behaviour_(std::move(behaviour)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("file server peer: no loopback socket");
  }
  // Binding to port 0 let the system choose, so the port is known only now. Redirects can name it
  // as {port} and must be filled in before the thread starts to read them.
  port_ = ntohs(address.sin_port);
  for (auto& [path, location] : behaviour_.redirects) {
    const auto at = location.find("{port}");
    if (at != std::string::npos) location.replace(at, 6, std::to_string(port_));
  }
  thread_ = std::thread([this] { serve(); });
}

FileServerPeer::~FileServerPeer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // The two wake-ups reach different waits: this one a stalled answer in wait_for_stop, the byte
  // on the pipe the poll in serve. The descriptors stay open until the join, as the thread uses
  // them.
  stopping_.notify_all();
  (void)!::write(stop_pipe_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string FileServerPeer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> FileServerPeer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

unsigned FileServerPeer::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void FileServerPeer::wait_for_stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_.wait(lock, [this] { return stop_; });
}

void FileServerPeer::serve() {
  for (;;) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    // Looked at before the listener, so a stop wins over a waiting client.
    if (watched[1].revents != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
    }
    answer(connection);
  }
}

void FileServerPeer::answer(int connection) {
  const auto head = read_head(connection);
  if (!head) {
    ::close(connection);
    return;
  }
  RecordedRequest request = parse_request(*head);
  std::size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The place in arrival order picks the script entry below. Recording comes before any hold, so
    // a test can see a request whose answer is still held back.
    index = requests_.size();
    requests_.push_back(request);
  }
  if (behaviour_.holds_until != nullptr && request.path == behaviour_.held_path) {
    behaviour_.holds_until->wait(std::chrono::minutes(1));
  }
  // An empty entry, or a request past the end of the script, falls through to the usual answers.
  if (index < behaviour_.script.size() && behaviour_.script[index]) {
    const ScriptedAnswer& scripted = *behaviour_.script[index];
    send_all(connection, head_text(scripted.status, scripted.headers,
                                   scripted.states_length ? std::optional(scripted.body.size())
                                                          : std::nullopt) +
                             scripted.body);
    ::close(connection);
    return;
  }
  if (const auto redirect = behaviour_.redirects.find(request.path);
      redirect != behaviour_.redirects.end()) {
    send_all(connection, head_text(302, {{"Location", redirect->second}}, 0));
    ::close(connection);
    return;
  }
  const auto own_file = behaviour_.files.find(request.path);
  if (!behaviour_.files.empty() && own_file == behaviour_.files.end()) {
    send_all(connection, head_text(404, {}, 0));
    ::close(connection);
    return;
  }
  const std::string& file = behaviour_.files.empty() ? behaviour_.file : own_file->second;
  // A range counts only if If-Range is absent or equals one of the validators; otherwise the whole
  // file goes out with 200, so that a client does not join parts of two versions.
  const bool same_version =
      !request.if_range ||
      std::any_of(behaviour_.validators.begin(), behaviour_.validators.end(),
                  [&](const auto& validator) { return validator.second == *request.if_range; });
  const auto start = behaviour_.range == RangeHandling::Honour && same_version
                         ? range_start(request.range)
                         : std::nullopt;
  // A 10-byte file has offsets 0 to 9, so "bytes=10-" gets 416. This also keeps the substr below
  // in range.
  if (start && *start >= file.size()) {
    send_all(connection,
             head_text(416, {{"Content-Range", "bytes */" + std::to_string(file.size())}}, 0));
    ::close(connection);
    return;
  }
  std::string body = start ? file.substr(*start) : file;
  std::vector<std::pair<std::string, std::string>> headers = behaviour_.validators;
  if (start) {
    // "bytes=4-" on 10 bytes gives a 6-byte body and "bytes 4-9/10", unless the behaviour sets a
    // Content-Range of its own.
    headers.emplace_back("Content-Range",
                         behaviour_.content_range.value_or("bytes " + std::to_string(*start) + "-" +
                                                           std::to_string(file.size() - 1) + "/" +
                                                           std::to_string(file.size())));
  }
  // Only answers that get this far use up cuts: with cut_answers at 2, the first two file answers
  // are cut and later ones are whole.
  const bool cut = behaviour_.body_end != BodyEnd::Whole && cuts_done_ < behaviour_.cut_answers;
  if (cut) ++cuts_done_;
  const std::string text = head_text(start ? 206 : 200, headers, body.size());
  if (!cut) {
    send_all(connection, text + body);
    ::close(connection);
    return;
  }
  // The head states the full body length, so when cut_after is shorter the client can tell that
  // bytes are missing.
  send_all(connection, text + body.substr(0, std::min(behaviour_.cut_after, body.size())));
  if (behaviour_.body_end == BodyEnd::Stall) wait_for_stop();
  if (behaviour_.body_end == BodyEnd::Reset) {
    // Linger of zero: close sends RST instead of FIN.
    linger reset{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  ::close(connection);
}
