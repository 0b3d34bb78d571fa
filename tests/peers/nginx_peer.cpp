/*
 * Runs a real nginx as a child process that serves root_ on a loopback port, with its
 * configuration and logs under work_. The constructor looks for a free port and calls start(),
 * which returns true only once the port accepts a connection. kill() ends and reaps the child, and
 * restart() brings up a new one on the same port, so earlier URLs stay valid. Without the nginx
 * binary, the constructor returns before starting anything.
 */
#include "tests/peers/nginx_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "tests/test_clock.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kNginx = "/usr/sbin/nginx";

// A port nothing listens on now; nginx binds it a moment later.
std::uint16_t free_loopback_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  // sin_port is still 0 here, so the system picks the port. A result of 0 means that none was
  // found.
  if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (probe >= 0) ::close(probe);
  return port;
}

bool accepts_connections(std::uint16_t port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected =
      probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (probe >= 0) ::close(probe);
  return connected;
}

}  // namespace

NginxPeer::NginxPeer(fs::path root, fs::path work)
    : root_(std::move(root)), work_(std::move(work)) {
  if (!fs::exists(kNginx)) return;
  fs::create_directories(work_ / "scratch");
  // Another process can take the port between the probe's close and nginx's bind, so each try
  // picks a new one.
  for (int tries = 0; tries < 5 && !is_running(); ++tries) {
    port_ = free_loopback_port();
    if (port_ != 0) start();
  }
}

NginxPeer::~NginxPeer() { kill(); }

std::string NginxPeer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool NginxPeer::start() {
  const fs::path scratch = work_ / "scratch";
  {
    // The enclosing block closes the stream, which flushes the file before nginx reads it.
    std::ofstream config(work_ / "nginx.conf");
    // Without daemon or master process, nginx stays the very process that was spawned, so its pid
    // is the one to kill and wait for.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "pid " << (work_ / "nginx.pid").string() << ";\n"
           << "error_log " << (work_ / "error.log").string() << ";\n"
           << "events { worker_connections 64; }\n"
           << "http {\n"
           << "  log_format ranges '$status $http_range';\n"
           << "  access_log " << (work_ / "access.log").string() << " ranges;\n"
           << "  client_body_temp_path " << scratch.string() << ";\n"
           << "  proxy_temp_path " << scratch.string() << ";\n"
           << "  fastcgi_temp_path " << scratch.string() << ";\n"
           << "  uwsgi_temp_path " << scratch.string() << ";\n"
           << "  scgi_temp_path " << scratch.string() << ";\n"
           << "  sendfile on;\n"
           << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
           << "    root " << root_.string() << ";\n  }\n}\n";
  }
  const std::string config = (work_ / "nginx.conf").string();
  const std::string prefix = work_.string() + "/";
  std::vector<std::string> arguments = {
      kNginx, "-p", prefix, "-c", config, "-e", (work_ / "error.log").string()};
  // The pointers lead into the strings of `arguments`, which must stay unchanged until the spawn;
  // the null pointer ends the list.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t process = -1;
  if (::posix_spawn(&process, kNginx, nullptr, nullptr, argv.data(), environ) != 0) return false;
  bool ended = false;
  const bool serving = wait_until(
      [&] {
        // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, for
        // example because the port was taken. That also reaps it, so it must not be waited for or
        // killed again.
        ended = ::waitpid(process, nullptr, WNOHANG) == process;
        return ended || accepts_connections(port_);
      },
      std::chrono::seconds(10));
  if (ended) return false;
  if (serving) {
    process_ = process;
    return true;
  }
  ::kill(process, SIGKILL);
  ::waitpid(process, nullptr, 0);
  return false;
}

void NginxPeer::kill() {
  if (process_ <= 0) return;
  ::kill(process_, SIGKILL);
  ::waitpid(process_, nullptr, 0);
  // Makes a second call do nothing, so the destructor can follow an explicit kill().
  process_ = -1;
}

bool NginxPeer::restart() {
  kill();
  return start();
}

std::vector<std::string> NginxPeer::log() const {
  std::vector<std::string> lines;
  // Each line holds the status and the Range header, such as "206 bytes=100-". nginx appends to
  // the file, so lines from before a restart remain; a missing file gives an empty list.
  std::ifstream in(work_ / "access.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
