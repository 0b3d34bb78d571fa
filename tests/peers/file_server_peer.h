// file_server_peer.h: a scriptable HTTP/1.1 file server on loopback (port picked by the system)
// that serves one file at every path (or a file per path), answers ranged requests or ignores them, and misbehaves
// as told: scripted answers per request, a wrong Content-Range, a body cut after k bytes (closed
// or reset) or stalled, redirects, an answer held until a gate opens. It records every connection
// and request. One connection at a time, each closed after its answer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/peers/udp_peer.h"

enum class RangeHandling { Honour, Ignore };
enum class BodyEnd { Whole, Close, Reset, Stall };

struct ScriptedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // Without Content-Length the body ends where the connection closes.
  bool states_length = true;
};

struct FileServerBehaviour {
  std::string file{};
  RangeHandling range = RangeHandling::Honour;
  // Sent in place of the right Content-Range on every 206.
  std::optional<std::string> content_range{};
  // Request i (from 0) gets script[i] when it is set; the others get the file.
  std::vector<std::optional<ScriptedAnswer>> script{};
  // The first `cut_answers` answers that carry the file end their body this way after
  // `cut_after` bytes; a stall keeps the connection silent until the peer stops.
  BodyEnd body_end = BodyEnd::Whole;
  std::size_t cut_after = 0;
  unsigned cut_answers = 1;
  // A request for a path here gets 302 with this Location ("{port}" is replaced by the port).
  std::map<std::string, std::string> redirects{};
  // When set, each path here serves its own file in place of `file`, and any other path 404.
  std::map<std::string, std::string> files{};
  // A request for `held_path` gets its answer only once this is open (a minute at most): a
  // download held at its first byte for as long as a test needs.
  Gate* holds_until = nullptr;
  std::string held_path{};
  // Headers naming the file's version (ETag, Last-Modified), sent with it. A Range with an
  // If-Range is honoured only when it names one of their values, else the file comes whole.
  std::vector<std::pair<std::string, std::string>> validators{};
};

struct RecordedRequest {
  std::string path;
  std::optional<std::string> range;       // the Range header's value
  std::optional<std::string> if_range;    // the If-Range header's value
  std::vector<std::string> header_names;  // lower case, in order
};

class FileServerPeer {
 public:
  explicit FileServerPeer(FileServerBehaviour behaviour);
  FileServerPeer(const FileServerPeer&) = delete;
  FileServerPeer& operator=(const FileServerPeer&) = delete;
  ~FileServerPeer();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;
  std::vector<RecordedRequest> requests() const;
  unsigned connections() const;

 private:
  void serve();
  void answer(int connection);
  void wait_for_stop();

  FileServerBehaviour behaviour_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::vector<RecordedRequest> requests_;
  unsigned connections_ = 0;
  unsigned cuts_done_ = 0;
  std::thread thread_;  // last: started once the rest is ready
};
