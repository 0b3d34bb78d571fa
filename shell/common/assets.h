// assets.h: the front end compiled into the program: a file by its path, and the answer either
// host gives a page that asks for one (fallbacks, content type, the policy header on pages).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The decompressed file whose key equals the path ("/" put in front when missing), or nothing.
// The caller has already cut off query and fragment.
std::optional<std::string> lookup_asset(std::string_view path);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  // Empty unless the file is a page.
  std::string_view content_security_policy;
  std::string body;
};

// The path, else the path with ".html", else with "/index.html", else "/index.html" itself, so
// every unknown path shows the main page. A 500 with "asset not found: PATH" only when even
// that is missing.
AssetResponse serve_asset(std::string_view path);
