/*
 * Plays scripted HTTP answers from a background thread that accepts connections on loopback. Each
 * connection carries one request: read_request parses it, next_answer records it and picks the
 * answer, and answer() sends that or holds it back. The mutex guards the scripts, their play
 * counts and the recorded requests, which the test's thread and the answering threads share. Two
 * pipes wake blocked threads: one byte on the stop pipe ends the waits, and one on the release
 * pipe lets a held answer go.
 */
#include "tests/peers/mock_site.h"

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

// The head limit is tested before each read, so a head may pass it by up to one buffer. The body
// limit applies to the stated Content-Length.
constexpr std::size_t kHeadLimit = 65536;
constexpr std::size_t kBodyLimit = 1 << 20;

// Waits until the client closes its end (or resets it), or the peer stops.
void wait_for_client_to_leave(int connection, int stop) {
  char buffer[256];
  for (;;) {
    pollfd watched[2] = {{connection, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    // The stop byte is never read, so the pipe stays readable and every later poll on it returns
    // at once.
    if (watched[1].revents != 0) return;
    // Bytes the client still sends are dropped; zero means it closed its end, a negative result
    // that the connection failed.
    if (::recv(connection, buffer, sizeof buffer, 0) <= 0) return;
  }
}

// Waits for one byte on the release pipe, or until the peer stops; true when released.
bool wait_for_release(int release, int stop) {
  for (;;) {
    pollfd watched[2] = {{release, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents != 0) return false;
    char byte = 0;
    if (::read(release, &byte, 1) == 1) return true;
  }
}

std::optional<SiteRequestRecord> read_request(int connection) {
  SiteRequestRecord request;
  std::string& bytes = request.bytes;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  // The whole buffer is searched again after each read, so a blank line split between two reads is
  // still found.
  while ((head_end = bytes.find("\r\n\r\n")) == std::string::npos) {
    if (bytes.size() > kHeadLimit) return std::nullopt;
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string head = bytes.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto space = first.find(' ');
  request.method = first.substr(0, space);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 6 - 3 - 1 = 2 characters from
  // index 4: "/a".
  request.target = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
  std::size_t length = 0;
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    // The last header line has no line break after it, since head stops before the blank line;
    // npos as the count then takes the rest.
    const std::string line = head.substr(start, line_end == std::string::npos ? line_end : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto value_start = line.find_first_not_of(' ', colon + 1);
    std::string value = value_start == std::string::npos ? "" : line.substr(value_start);
    if (name == "content-length") length = std::stoul(value);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  if (length > kBodyLimit) return std::nullopt;
  // Part of the body may have come with the head, so the total is measured from the start of the
  // request; the 4 is the blank line's "\r\n\r\n".
  while (bytes.size() < head_end + 4 + length) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  request.body = bytes.substr(head_end + 4, length);
  return request;
}

std::string head_text(const SiteAnswer& answer) {
  std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " Mock\r\n";
  for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
  // A body of 3 bytes with a stated length of 10 leaves the client waiting for 7 more, until the
  // connection closes.
  const long long length =
      answer.stated_length ? *answer.stated_length : static_cast<long long>(answer.body.size());
  if (length >= 0) text += "Content-Length: " + std::to_string(length) + "\r\n";
  text += "Connection: close\r\n\r\n";
  return text;
}

}  // namespace

MockSite::MockSite(std::uint16_t port, SiteConnections connections) : connections_(connections) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0 || ::pipe2(release_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("mock site: no loopback socket on its port");
  }
  // For port 0, getsockname has replaced it with the port the system chose.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

MockSite::~MockSite() {
  (void)!::write(stop_pipe_[1], "x", 1);
  // The serving thread is joined first because it adds to side_answers_; after that the vector no
  // longer changes. The descriptors are closed last, as the threads poll them.
  thread_.join();
  for (std::thread& side : side_answers_) side.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  ::close(release_pipe_[0]);
  ::close(release_pipe_[1]);
}

// The byte waits in the pipe, so a release made before its request arrives still counts.
void MockSite::release() { (void)!::write(release_pipe_[1], "x", 1); }

std::string MockSite::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void MockSite::script(const std::string& method, const std::string& target,
                      std::vector<SiteAnswer> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_[{method, target}] = std::move(answers);
  // A new script starts from its first answer, even when the old one was partly played.
  played_[{method, target}] = 0;
}

std::vector<SiteRequestRecord> MockSite::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<SiteRequestRecord> MockSite::requests_for(const std::string& target) const {
  std::vector<SiteRequestRecord> found;
  for (auto& request : requests()) {
    if (request.target == target) found.push_back(std::move(request));
  }
  return found;
}

SiteAnswer MockSite::next_answer(const SiteRequestRecord& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the lookup, so unscripted requests are listed too, and before any hold, so a
  // test can see a request whose answer is still held.
  requests_.push_back(request);
  const auto key = std::make_pair(request.method, request.target);
  const auto scripted = script_.find(key);
  if (scripted == script_.end() || scripted->second.empty()) return SiteAnswer{404};
  std::size_t& played = played_[key];
  // With two answers, played values 0, 1 and 2 give indexes 0, 1 and 1. The empty script was
  // turned away above, so size() - 1 cannot wrap.
  const SiteAnswer& answer = scripted->second[std::min(played, scripted->second.size() - 1)];
  ++played;
  return answer;
}

void MockSite::serve() {
  for (;;) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    if (connections_ == SiteConnections::SideBySide) {
      // The new thread owns the connection and closes it; the descriptor is captured by value
      // because the loop goes on to the next one.
      side_answers_.emplace_back([this, connection] {
        answer(connection);
        ::close(connection);
      });
      continue;
    }
    answer(connection);
    ::close(connection);
  }
}

void MockSite::answer(int connection) {
  const auto request = read_request(connection);
  if (!request) return;
  const SiteAnswer answer = next_answer(*request);
  // The caller closes the connection once this returns, so returning early is what ends it without
  // an answer.
  if (answer.hold == SiteHold::Close) return;
  if (answer.hold == SiteHold::Release && !wait_for_release(release_pipe_[0], stop_pipe_[0])) return;
  if (answer.hold == SiteHold::Head) {
    wait_for_client_to_leave(connection, stop_pipe_[0]);
    return;
  }
  if (!send_all(connection, head_text(answer)) || !send_all(connection, answer.body)) return;
  if (answer.hold == SiteHold::Body) wait_for_client_to_leave(connection, stop_pipe_[0]);
}

std::optional<std::string> header_value(const SiteRequestRecord& request, const std::string& name) {
  for (const auto& [header, value] : request.headers) {
    // The first match wins when a header is repeated. The comparison is exact, which works for
    // lower-case names because read_request has lowered the recorded ones.
    if (header == name) return value;
  }
  return std::nullopt;
}
