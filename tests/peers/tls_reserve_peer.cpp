/*
 * Puts TLS in front of a plain HTTP peer, so a client sees the inner peer's behaviour over HTTPS.
 * The constructor takes a port, loads the certificate, writes the port into the redirects, and
 * only then starts the inner peer and the thread. serve() accepts one client at a time and relay()
 * copies bytes both ways until either side closes. Both poll the stop pipe, which the destructor
 * writes to before it joins the thread.
 */
#include "tests/peers/tls_reserve_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/peers/send_all.h"

namespace {

int listen_on_loopback(std::uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding with port 0 lets the system choose; getsockname then overwrites the address with the
  // port actually taken, which the caller gets through its reference.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("TLS reserve peer: no loopback socket");
  }
  port = ntohs(address.sin_port);
  return listener;
}

int connect_to_loopback(std::uint16_t port) {
  const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connection >= 0 &&
      ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(connection);
    return -1;
  }
  return connection;
}

}  // namespace

TlsReservePeer::TlsReservePeer(FileServerBehaviour behaviour) {
  listener_ = listen_on_loopback(port_);
  context_ = SSL_CTX_new(TLS_server_method());
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0 || context_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(context_, ORVANIX_TEST_TLS_DIR "/server.pem") != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, ORVANIX_TEST_TLS_DIR "/server.key",
                                  SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("TLS reserve peer: no certificate");
  }
  // Has to come after the listener has its port and before the behaviour is moved into the inner
  // peer. With port 40123, ":{port}/a" becomes ":40123/a"; only the first "{port}" of a location
  // is replaced.
  for (auto& [path, location] : behaviour.redirects) {
    const auto at = location.find("{port}");
    if (at != std::string::npos) location.replace(at, 6, std::to_string(port_));
  }
  inner_ = std::make_unique<FileServerPeer>(std::move(behaviour));
  thread_ = std::thread([this] { serve(); });
}

// The byte is never read from the pipe, so it ends relay() and is still there to end serve(). The
// join comes before the rest because the thread uses the context and the descriptors.
TlsReservePeer::~TlsReservePeer() {
  (void)!::write(stop_pipe_[1], "x", 1);
  thread_.join();
  SSL_CTX_free(context_);
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string TlsReservePeer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TlsReservePeer::serve() {
  for (;;) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    relay(client);
    ::close(client);
  }
}

// Decrypts what the client sends into a plain connection to the inner peer and encrypts its
// answer back, until the inner peer closes (it closes after every answer).
void TlsReservePeer::relay(int client) {
  SSL* tls = SSL_new(context_);
  const int inner = connect_to_loopback(inner_->port());
  // SSL_free accepts null, so one exit serves each failed step. The client descriptor stays open
  // here, since serve() closes it.
  if (tls == nullptr || inner < 0 || SSL_set_fd(tls, client) != 1 || SSL_accept(tls) != 1) {
    if (inner >= 0) ::close(inner);
    SSL_free(tls);
    return;
  }
  char buffer[16384];
  for (bool open = true; open;) {
    pollfd watched[3] = {
        {client, POLLIN, 0}, {inner, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // Bytes already decrypted inside the SSL object do not show on the socket, so waiting for them
    // could block for good. With such bytes pending the poll is skipped, the revents keep their
    // initial zeros, and only the client branch below runs.
    if (SSL_pending(tls) == 0 && ::poll(watched, 3, -1) < 0) continue;
    if (watched[2].revents != 0) break;
    if (SSL_pending(tls) > 0 || watched[0].revents != 0) {
      const int got = SSL_read(tls, buffer, sizeof buffer);
      if (got <= 0 || !send_all(inner, std::string_view(buffer, static_cast<std::size_t>(got)))) {
        open = false;
      }
    }
    if (watched[1].revents != 0) {
      const ssize_t got = ::recv(inner, buffer, sizeof buffer, 0);
      // A zero from recv means the inner peer has closed: its answer is complete and the relay
      // ends.
      if (got <= 0 || SSL_write(tls, buffer, static_cast<int>(got)) <= 0) open = false;
    }
  }
  SSL_shutdown(tls);
  SSL_free(tls);
  ::close(inner);
}
