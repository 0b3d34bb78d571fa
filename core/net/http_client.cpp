/*
 * Runs one HTTP exchange on a libcurl easy handle, repeating the transfer for the redirects it
 * follows within one shared time budget. http_request loops over the hops; during each
 * curl_easy_perform libcurl calls the static callbacks, which collect headers, pass the final
 * answer to the caller's handlers and leave their findings in a HopState. The loop reads that
 * state before curl's result code, because a callback that stops a transfer on purpose looks like
 * a failure to libcurl. Body, header list and HopState must outlive the transfer, as libcurl holds
 * only pointers to them.
 */
#include "core/net/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "base/text.h"
#include "core/net/web_url.h"

namespace {

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one hop's callbacks learn; reset for each hop.
struct HopState {
  CURL* curl = nullptr;
  const HttpClient* client = nullptr;
  const HttpHandlers* handlers = nullptr;
  std::string url;
  HttpHead head;
  // The raw Location value, possibly relative; it is resolved against url only after the transfer
  // has ended.
  std::optional<std::string> location;
  // Divides the failures: before it is set one counts as NotAnswered, afterwards as BodyFailed.
  bool head_delivered = false;
  bool redirected = false;
  std::optional<CoreError> refusal;
  // Used only with a body_timeout: libcurl's own limit is one for the whole transfer.
  std::chrono::steady_clock::time_point head_deadline;
  std::chrono::steady_clock::time_point body_deadline;
};

// Splits at the first colon, so colons inside a value, as in an absolute Location, survive. Names
// are matched in lower case, and a repeated header keeps its last value.
void read_header_line(HopState& hop, std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string name = ascii_lower(line.substr(0, colon));
  const std::string value(trim_ascii(line.substr(colon + 1)));
  if (name == "content-range") hop.head.content_range = value;
  if (name == "etag") hop.head.etag = value;
  if (name == "last-modified") hop.head.last_modified = value;
  if (name == "location") hop.location = value;
}

// False ends the transfer: the hop is a redirect we follow ourselves, or a handler refused.
bool finish_head(HopState& hop) {
  long status = 0;
  curl_easy_getinfo(hop.curl, CURLINFO_RESPONSE_CODE, &status);
  // An interim answer such as 103 is followed by the real one, so its headers are dropped and
  // reading goes on.
  if (status >= 100 && status < 200) {
    hop.head = {};
    hop.location.reset();
    return true;
  }
  hop.head.status = status;
  // A redirect status without a Location cannot be followed and goes to the handler like any other
  // answer.
  if (hop.client->redirects.max_hops > 0 && is_redirect_status(status) && hop.location) {
    hop.redirected = true;
    return false;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(hop.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    hop.head.content_length = static_cast<std::uint64_t>(length);
  }
  hop.head.url = hop.url;
  hop.head_delivered = true;
  // The body's clock starts before on_head runs, so time spent in that handler counts against it.
  if (hop.client->body_timeout) {
    hop.body_deadline = std::chrono::steady_clock::now() + *hop.client->body_timeout;
  }
  if (auto accepted = hop.handlers->on_head(hop.head); !accepted) {
    hop.refusal = accepted.error();
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* context) {
  auto& hop = *static_cast<HopState*>(context);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    hop.head = {};
    hop.location.reset();
  } else if (line == "\r\n" || line == "\n") {
    if (!finish_head(hop)) return 0;
  } else {
    read_header_line(hop, line);
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* context) {
  auto& hop = *static_cast<HopState*>(context);
  if (!hop.head_delivered) return 0;
  // Here 0 equals the size given, so libcurl sees no abort; the check keeps empty chunks from the
  // handler.
  if (size * count == 0) return 0;
  if (auto taken = hop.handlers->on_chunk(std::string_view(data, size * count)); !taken) {
    hop.refusal = taken.error();
    return 0;
  }
  return size * count;
}

// A nonzero answer aborts the transfer. The deadline switches from head to body once the final
// headers are in.
int on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& hop = *static_cast<const HopState*>(context);
  const auto deadline = hop.head_delivered ? hop.body_deadline : hop.head_deadline;
  return std::chrono::steady_clock::now() > deadline ? 1 : 0;
}

// The explicit size lets the body hold zero bytes. With POSTFIELDS libcurl sends POST, without it
// GET; another method only replaces the word in the request line, so a PUT with a body is a POST
// setup under another name.
bool set_method(CURL* curl, const std::string& method, const std::optional<std::string>& body) {
  bool ok = true;
  if (body) {
    ok = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(body->size())) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data()) == CURLE_OK;
  }
  const bool implied = body ? method == "POST" : method == "GET";
  if (!implied) ok = ok && curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
  return ok;
}

bool set_options(CURL* curl, const HttpClient& client, curl_slist* headers, HopState& hop) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK;
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are ours to follow, so that every hop is judged before it is connected to.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, 1024L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(client.stall_window.count()));
  set(CURLOPT_BUFFERSIZE, static_cast<long>(kHttpChunkBytes));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
#ifdef ORVANIX_TEST_CA_BUNDLE
  // A test build's TLS peers are signed by its own authority, kept beside the system's.
  set(CURLOPT_CAINFO, ORVANIX_TEST_CA_BUNDLE);
#endif
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &hop);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &hop);
  if (client.body_timeout) {
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &hop);
  }
  return ok;
}

}  // namespace

HttpExchange http_get(const HttpClient& client, const std::string& url, const HttpHeaders& headers,
                      const HttpHandlers& handlers) {
  return http_request(client, "GET", url, headers, std::nullopt, handlers);
}

HttpExchange http_request(const HttpClient& client, const std::string& method,
                          const std::string& url, const HttpHeaders& headers,
                          const std::optional<std::string>& body, const HttpHandlers& handlers) {
  EasyHandle curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return {HttpOutcome::NotPrepared, std::nullopt};
  HeaderList header_list(nullptr, curl_slist_free_all);
  std::vector<std::string> lines;
  for (const auto& [name, value] : headers) lines.push_back(name + ": " + value);
  // libcurl would add "Expect: 100-continue" to a larger body and wait for the go-ahead.
  if (body) lines.emplace_back("Expect:");
  for (const std::string& line : lines) {
    // The append returns the list's head, the same pointer once the list is non-empty, so it is
    // released before reset, which would otherwise free the live list. After a failure header_list
    // still owns the earlier nodes.
    curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
    if (!appended) return {HttpOutcome::NotPrepared, std::nullopt};
    header_list.release();
    header_list.reset(appended);
  }
  HopState hop;
  hop.curl = curl.get();
  hop.client = &client;
  hop.handlers = &handlers;
  hop.url = url;
  if (!set_options(curl.get(), client, header_list.get(), hop) ||
      !set_method(curl.get(), method, body)) {
    return {HttpOutcome::NotPrepared, std::nullopt};
  }
  // Kept in microseconds, the unit in which libcurl reports time spent: 8000 ms less 2,500,000
  // microseconds leaves 5500 ms for the next hop.
  auto time_left = std::chrono::duration_cast<std::chrono::microseconds>(client.total_timeout);
  for (unsigned hops = 0;; ++hops) {
    const auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(time_left);
    // Less than a millisecond rounds down to 0, which libcurl would take as no time limit.
    if (timeout_ms.count() <= 0) return {HttpOutcome::NotAnswered, std::nullopt};
    // libcurl's limit spans headers and body, so it must allow for both: 8000 ms plus a
    // body_timeout of 30000 ms gives 38000 ms, while head_deadline still holds the headers to 8000
    // ms.
    const auto transfer_ms = timeout_ms + client.body_timeout.value_or(std::chrono::milliseconds(0));
    hop.head_deadline = std::chrono::steady_clock::now() + timeout_ms;
    if (curl_easy_setopt(curl.get(), CURLOPT_URL, hop.url.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(transfer_ms.count())) !=
            CURLE_OK) {
      return {HttpOutcome::NotPrepared, std::nullopt};
    }
    const CURLcode code = curl_easy_perform(curl.get());
    if (hop.refusal) return {HttpOutcome::Refused, hop.refusal};
    if (hop.head_delivered) {
      return {code == CURLE_OK ? HttpOutcome::Done : HttpOutcome::BodyFailed, std::nullopt};
    }
    if (!hop.redirected) return {HttpOutcome::NotAnswered, std::nullopt};
    // With max_hops 3, hops 0, 1 and 2 may redirect, and a redirect from hop 3 ends the exchange.
    if (hops == client.redirects.max_hops) return {HttpOutcome::NotAnswered, std::nullopt};
    curl_off_t spent = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_TOTAL_TIME_T, &spent);
    time_left -= std::chrono::microseconds(spent);
    const auto base = parse_web_url(hop.url);
    const auto next = base ? resolve_web_url(*base, *hop.location) : std::nullopt;
    if (!next) return {HttpOutcome::NotAnswered, std::nullopt};
    // Only redirect targets come here; the first URL is the caller's to judge.
    if (client.redirects.check_hop) {
      if (auto allowed = client.redirects.check_hop(next->text); !allowed) {
        return {HttpOutcome::Refused, allowed.error()};
      }
    }
    hop.url = next->text;
    // The next hop reuses this state: a stale redirected flag would send a failed connection back
    // into redirect handling with no Location to read.
    hop.head = {};
    hop.location.reset();
    hop.redirected = false;
  }
}
