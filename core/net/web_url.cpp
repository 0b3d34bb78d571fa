/*
 * Splits URL text into parts with libcurl's URL API and judges which addresses may be downloaded
 * from. Parsing and resolving share parse_into and describe, so a WebUrl's text is curl's
 * normalized spelling, read from the same handle as its other fields. The downloader applies
 * validate_download_url to its first address and, through check_hop, to redirect targets.
 */
#include "core/net/web_url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "base/text.h"

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// curl allocates the string, and curl_free accepts null, so one call covers both a found and a
// missing part.
std::optional<std::string> read_part(const UrlHandle& url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url.get(), part, &text, flags);
  std::optional<std::string> value;
  if (code == CURLUE_OK) value = text;
  curl_free(text);
  return value;
}

bool has_part(const UrlHandle& url, CURLUPart part) {
  const auto value = read_part(url, part, 0);
  return value && !value->empty();
}

// Reads the parts out of a handle that holds a parsed URL.
std::optional<WebUrl> describe(const UrlHandle& url) {
  WebUrl parsed;
  auto scheme = read_part(url, CURLUPART_SCHEME, 0);
  auto host = read_part(url, CURLUPART_HOST, 0);
  if (!scheme || !host) return std::nullopt;
  parsed.scheme = ascii_lower(*scheme);
  // curl keeps the host's letters as written; a browser lower-cases them.
  parsed.host = ascii_lower(*host);
  // Writing the host back makes the text read at the end carry the lower-case spelling too.
  if (parsed.host != *host &&
      curl_url_set(url.get(), CURLUPART_HOST, parsed.host.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // A port equal to the scheme's default is left out here and in the text, so https with port 443
  // reads the same as https without one.
  if (auto port = read_part(url, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
    if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
    parsed.port = number;
  }
  parsed.has_credentials = has_part(url, CURLUPART_USER) || has_part(url, CURLUPART_PASSWORD);
  parsed.path = read_part(url, CURLUPART_PATH, 0).value_or("");
  parsed.has_query = read_part(url, CURLUPART_QUERY, 0).has_value();
  parsed.has_fragment = read_part(url, CURLUPART_FRAGMENT, 0).has_value();
  auto text = read_part(url, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!text) return std::nullopt;
  parsed.text = std::move(*text);
  return parsed;
}

std::optional<WebUrl> parse_into(const UrlHandle& url, std::string_view text, unsigned flags) {
  // c_str() would end at a zero byte, and curl would then parse only what stands before it.
  if (!url || text.find('\0') != std::string_view::npos) return std::nullopt;
  // Unknown schemes parse, which leaves refusing them to the caller's own rule.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(),
                   flags | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return describe(url);
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view text) {
  UrlHandle url(curl_url(), curl_url_cleanup);
  return parse_into(url, text, 0);
}

std::optional<WebUrl> resolve_web_url(const WebUrl& base, std::string_view reference) {
  UrlHandle url(curl_url(), curl_url_cleanup);
  if (!parse_into(url, base.text, 0)) return std::nullopt;
  // On a handle that already holds a URL, curl resolves a relative reference against it: path /a/b
  // with reference c gives /a/c. The flag encodes characters such as raw spaces.
  return parse_into(url, reference, CURLU_URLENCODE);
}

// Expects the host in lower case, as describe leaves it. The dot in the suffix keeps a name like
// "latest" from matching.
bool is_local_development_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host.ends_with(".test");
}

Result<WebUrl> validate_download_url(std::string_view text) {
  // Plain http to a local host serves a test build's own peers; in a player's launcher it would
  // let a catalog entry send requests to the services on the player's machine.
#ifdef ORVANIX_LOCAL_HTTP_DOWNLOADS
  constexpr bool kLocalHttp = true;
#else
  constexpr bool kLocalHttp = false;
#endif
  auto url = parse_web_url(text);
  if (!url) return CoreError{"Некорректный адрес загрузки"};
  if (url->has_credentials) return CoreError{"Адрес загрузки не должен содержать логин"};
  // https passes for any host and port; only http is tied to the local names.
  if (url->scheme == "https" ||
      (kLocalHttp && url->scheme == "http" && is_local_development_host(url->host))) {
    return std::move(*url);
  }
  return CoreError{"Разрешены только HTTPS и локальный HTTP"};
}
