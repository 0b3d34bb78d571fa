// web_url.h: absolute URLs as a browser reads them, and the one rule every download address and
// every redirect hop of a download must keep. Which origins the site may have is site_origin.h's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// What the rules look at, as a WHATWG parser gives it: scheme and host in lower case (an IPv6
// host keeps its brackets), the port only when it is not the scheme's own, and `text` the URL
// serialised so.
struct WebUrl {
  std::string text;
  std::string scheme;
  std::string host;
  std::optional<unsigned> port;
  bool has_credentials = false;  // a non-empty user name or password
  std::string path;
  bool has_query = false;
  bool has_fragment = false;
};

// Any scheme parses, so that a rule can refuse an ftp address by its scheme rather than call it
// malformed. Nothing when `text` is not an absolute URL.
std::optional<WebUrl> parse_web_url(std::string_view text);

// `reference` (absolute, or relative to `base` as a link or a Location header is) resolved
// against `base`; characters a URL may not hold are percent-encoded. Nothing when it fails.
std::optional<WebUrl> resolve_web_url(const WebUrl& base, std::string_view reference);

// localhost, 127.0.0.1 and the .test hosts: the only hosts plain http may reach.
bool is_local_development_host(std::string_view host);

// https anywhere; plain http only to a local development host, on any port, and only in a build
// for tests (a release refuses it); no credentials.
// Errors: "Некорректный адрес загрузки", "Адрес загрузки не должен содержать логин",
// "Разрешены только HTTPS и локальный HTTP".
Result<WebUrl> validate_download_url(std::string_view text);
