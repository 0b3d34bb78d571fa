// tls_reserve_peer.h: the reserve download server over HTTPS on loopback: TLS with the test
// build's own certificate (for 127.0.0.1, signed by the CA that only the test build trusts) in
// front of a FileServerPeer that does the serving and misbehaving. "{port}" in a redirect is this
// peer's port, so a redirect stays on HTTPS. One connection at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/file_server_peer.h"

struct ssl_ctx_st;

class TlsReservePeer {
 public:
  explicit TlsReservePeer(FileServerBehaviour behaviour);
  TlsReservePeer(const TlsReservePeer&) = delete;
  TlsReservePeer& operator=(const TlsReservePeer&) = delete;
  ~TlsReservePeer();

  // "https://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;
  std::vector<RecordedRequest> requests() const { return inner_->requests(); }

 private:
  void serve();
  void relay(int client);

  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  ssl_ctx_st* context_ = nullptr;
  std::unique_ptr<FileServerPeer> inner_;
  std::thread thread_;  // last: started once the rest is ready
};
