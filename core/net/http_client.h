// http_client.h: one HTTP/1.1 exchange over libcurl within the limits its caller sets: timeouts,
// a redirect policy whose hops our code follows, the body handed over in chunks of at most 64 KiB.
// Proxies come from the environment; no cookies are kept and no compressed encoding is asked
// for. What a status or a failure means to the user is the caller's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

inline constexpr std::size_t kHttpChunkBytes = 65536;

struct RedirectPolicy {
  // 0: a redirect answer is the answer. Otherwise up to this many are followed, and one more
  // fails the exchange as unanswered.
  unsigned max_hops = 0;
  // Judges each hop's absolute URL before any connection is made to it; a refusal ends the
  // exchange with its error.
  std::function<Result<void>(const std::string& url)> check_hop;
};

struct HttpClient {
  std::chrono::milliseconds connect_timeout{8000};
  // For the whole exchange, redirects included; with a body_timeout, until the final answer's
  // headers are in.
  std::chrono::milliseconds total_timeout{8000};
  // When set, reading the body may take this long after the headers came.
  std::optional<std::chrono::milliseconds> body_timeout;
  RedirectPolicy redirects;
  // A transfer slower than 1 KiB/s for this long has stalled and fails.
  std::chrono::seconds stall_window{60};
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;
  // What names this version of the resource, for a later If-Range.
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::string url;  // where the answer came from, after redirects
};

struct HttpHandlers {
  // Called once, when the final answer's headers are in; an error ends the exchange.
  std::function<Result<void>(const HttpHead&)> on_head;
  // Each piece of the body, never empty; an error ends the exchange.
  std::function<Result<void>(std::string_view chunk)> on_chunk;
};

enum class HttpOutcome {
  Done,
  NotPrepared,  // the client could not be built
  NotAnswered,  // no final answer: name, connection, TLS, timeout, too many redirects
  BodyFailed,   // the answer came but its body was cut, timed out or stalled
  Refused,      // a hop's check or a handler said no: `refusal` holds its error
};

struct HttpExchange {
  HttpOutcome outcome = HttpOutcome::NotPrepared;
  std::optional<CoreError> refusal;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

HttpExchange http_get(const HttpClient& client, const std::string& url, const HttpHeaders& headers,
                      const HttpHandlers& handlers);

// `method` as given (upper case), with `body` sent as it is when there is one. Beside the headers
// given, libcurl sends only Host, "Accept: */*" unless an Accept is given, and with a body
// Content-Length.
HttpExchange http_request(const HttpClient& client, const std::string& method,
                          const std::string& url, const HttpHeaders& headers,
                          const std::optional<std::string>& body, const HttpHandlers& handlers);
