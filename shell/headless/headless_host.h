// headless_host.h: the launcher without a display, for tests and machines without one: the
// embedded pages and the bridge served over HTTP on 127.0.0.1 only.
//   page     GET  /index.html …        (the key travels in the address's fragment)
//   command  POST /ipc/<command>       header X-Orvanix-Key, optional X-Orvanix-Window (default
//                                      "main"); body the arguments' JSON, or raw bytes as
//                                      application/octet-stream
//            200 the command's JSON, 400 the error text as a JSON string,
//            403 a missing or wrong key, or a Host or Origin other than this address
//   events   GET  /ipc/events?key=KEY  Server-Sent Events: "event: NAME", "data: PAYLOAD-JSON"
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/command_call.h"
#include "base/result.h"

class HeadlessHost {
 public:
  HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;
  ~HeadlessHost();

  // Register the state here before serve().
  AppContext& app();
  const std::string& invoke_key() const;

  // Binds 127.0.0.1:port; port 0 takes any free one.
  Result<void> bind(std::uint16_t port);
  std::uint16_t port() const;
  // "http://127.0.0.1:PORT/index.html#key=KEY"
  std::string page_address() const;

  // Answers calls until stop(), from any thread, ends it.
  void serve();
  void stop();

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

// The program's headless run: start-up, then the one address line on standard output, then
// serving until SIGINT or SIGTERM, which end the process with exit code 0. Returns only on a
// failure, with the exit code.
int run_headless_host(const std::vector<std::string>& arguments, std::uint16_t port);
