// mock_site.h: the account site on 127.0.0.1 (port 8000 unless told), raw HTTP/1.1 so that it
// can misbehave: it records every request byte for byte and plays the answers scripted for a
// method and target in turn (the last one repeats), holds back a head or a body until the client
// gives up, states a length it does not send, or sends more than any client should read. Each
// connection is closed after its answer; connections are answered one at a time unless told. Unscripted requests get 404 with an empty body.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

enum class SiteHold {
  None,
  Head,  // nothing is sent until the client closes its end
  Body,  // the head and `body` are sent, then nothing until the client closes its end
  Close,  // the connection is closed without an answer
  Release,  // the answer is sent once release() is called (one call per held answer)
};

struct SiteAnswer {
  int status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  SiteHold hold = SiteHold::None;
  // Content-Length sent in place of the body's own; -1: none, the body ends at the close.
  std::optional<long long> stated_length{};
};

struct SiteRequestRecord {
  std::string bytes;  // the request as it came, head and body
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;
};

// Whether a connection waits for the one before it to be answered, or is answered beside it
// (so that a held answer keeps no other client waiting).
enum class SiteConnections { OneAtATime, SideBySide };

class MockSite {
 public:
  explicit MockSite(std::uint16_t port = 8000,
                    SiteConnections connections = SiteConnections::OneAtATime);
  MockSite(const MockSite&) = delete;
  MockSite& operator=(const MockSite&) = delete;
  ~MockSite();

  // "http://127.0.0.1:PORT".
  std::string origin() const;
  void script(const std::string& method, const std::string& target,
              std::vector<SiteAnswer> answers);
  std::vector<SiteRequestRecord> requests() const;
  // The requests for one target, in order.
  std::vector<SiteRequestRecord> requests_for(const std::string& target) const;
  // Lets one answer scripted with SiteHold::Release go.
  void release();

 private:
  void serve();
  void answer(int connection);
  SiteAnswer next_answer(const SiteRequestRecord& request);

  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int release_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::vector<SiteAnswer>> script_;
  std::map<std::pair<std::string, std::string>, std::size_t> played_;
  std::vector<SiteRequestRecord> requests_;
  SiteConnections connections_;
  std::vector<std::thread> side_answers_;  // only the serving thread adds to it
  std::thread thread_;  // last: started once the rest is ready
};

// The header's value in a recorded request, nothing when absent (name in lower case).
std::optional<std::string> header_value(const SiteRequestRecord& request, const std::string& name);
