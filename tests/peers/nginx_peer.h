// nginx_peer.h: Debian's nginx serving a folder on loopback, as a real ranged HTTP server that
// the downloader's tests and benchmark compare against. Each request is logged as its status and
// Range header. The peer can be killed and started again on the same port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class NginxPeer {
 public:
  // Serves `root`; keeps its configuration, logs and scratch folders in `work`.
  NginxPeer(std::filesystem::path root, std::filesystem::path work);
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;
  ~NginxPeer();

  // False when nginx is not installed or did not come up.
  bool is_running() const { return process_ > 0; }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  // SIGKILL: open connections are reset, as when a server dies.
  void kill();
  // Starts it again on the same port; false when it did not come up.
  bool restart();
  // "STATUS RANGE" per request ("-" for no Range), in order.
  std::vector<std::string> log() const;

 private:
  bool start();

  std::filesystem::path root_;
  std::filesystem::path work_;
  std::uint16_t port_ = 0;
  pid_t process_ = -1;
};
