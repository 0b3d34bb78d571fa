// headless_host.h: the launcher without a display, for tests and machines without one: the
// embedded pages and the bridge served over HTTP on 127.0.0.1 only.
//   page     GET  /index.html …        (the key travels in the address's fragment)
//   command  POST /ipc/<command>       header X-Orvanix-Key, optional X-Orvanix-Window (default
//                                      "main"); body the arguments' JSON, or raw bytes as
//                                      application/octet-stream, at most the command's
//                                      argument_size_limit (a longer declared length is
//                                      answered 400; a chunked body ends the connection
//                                      once it passes the limit)
//            200 the command's JSON, 400 the error text as a JSON string,
//            403 a missing or wrong key, or a Host or Origin other than this address,
//            431 a request head of too many or too long lines (the connection is closed)
//   events   GET  /ipc/events?key=KEY  Server-Sent Events: "event: NAME", "data: PAYLOAD-JSON"
// One event thread serves every connection; a call waits for its command without holding it,
// and so does an event stream between events. A request head must arrive whole within the
// head deadline (four times as long on a connection that has shown the key). Connections that
// have not shown the key have a few places of their own, the oldest closed for a new one; the
// rest are for calls and event streams. An event stream is ended when its reader falls 1 MiB
// behind, when it hangs up, or when a fifth one opens (the oldest goes).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/command_call.h"
#include "base/result.h"
#include "shell/common/command_router.h"

inline constexpr std::chrono::milliseconds kHeadDeadline{2500};

class HeadlessHost {
 public:
  explicit HeadlessHost(AnswerTrace trace = AnswerTrace::Off,
                        std::chrono::milliseconds head_deadline = kHeadDeadline);
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;
  ~HeadlessHost();

  // Register the state here before serving.
  AppContext& app();
  const std::string& invoke_key() const;

  // Binds 127.0.0.1:port; port 0 takes any free one.
  Result<void> bind(std::uint16_t port);
  std::uint16_t port() const;
  // "http://127.0.0.1:PORT/index.html#key=KEY"
  std::string page_address() const;

  // Serves on threads of its own until stop().
  Result<void> start_serving();
  // Every call from now on is answered "the launcher is closing"; the calls already made get
  // up to `limit` for their answers to be sent. Whether they all were.
  bool finish_calls(std::chrono::milliseconds limit);
  void stop();

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

// The program's headless run: start-up, then the one address line on standard output, then
// serving until SIGINT or SIGTERM; the running command gets a few seconds to finish and the
// process ends with exit code 0. Returns only on a failure, with the exit code.
int run_headless_host(const std::vector<std::string>& arguments, std::uint16_t port,
                      AnswerTrace trace);

// The headless module's one entry, looked up by its unmangled name: run_headless_host with the
// answer trace the environment asks for.
extern "C" int orvanix_run_headless_host(const std::vector<std::string>& arguments,
                                         std::uint16_t port);
using HeadlessHostEntry = int (*)(const std::vector<std::string>& arguments, std::uint16_t port);
inline constexpr const char* kHeadlessHostEntry = "orvanix_run_headless_host";
