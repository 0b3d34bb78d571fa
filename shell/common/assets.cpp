/*
 * Answers requests for pages and their resources from a table of Brotli-compressed assets embedded
 * in the program. Both entry points give the path a leading slash, find its key in the table and
 * decompress the value. lookup_asset takes the exact key only, while serve_asset tries fallbacks
 * and adds the status, content type and page policy.
 */
#include "shell/common/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "shell/common/embedded_data.h"

namespace {

std::string with_leading_slash(std::string_view path) {
  return path.starts_with("/") ? std::string(path) : "/" + std::string(path);
}

const EmbeddedAsset* find_asset(std::string_view key) {
  const auto assets = embedded_assets();
  // The binary search relies on the table being sorted by key in string_view order. For an absent
  // key it stops at the next greater one or at the end, hence the check that follows.
  const auto found = std::lower_bound(
      assets.begin(), assets.end(), key,
      [](const EmbeddedAsset& asset, std::string_view wanted) { return asset.key < wanted; });
  if (found == assets.end() || found->key != key) return nullptr;
  return &*found;
}

// Nothing when the value does not decompress to exactly the recorded size: a table the build
// made never does that, but a damaged one must not be served.
std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string bytes(asset.size, '\0');
  // Goes in as the room available and comes back as the bytes written: longer output fails in the
  // decoder, shorter output is caught by the comparison.
  std::size_t decoded_size = bytes.size();
  const auto result = BrotliDecoderDecompress(
      asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()),
      &decoded_size, reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) return std::nullopt;
  return bytes;
}

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<ContentType, 8> kContentTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
}};

std::string_view content_type_of(std::string_view key) {
  for (const ContentType& known : kContentTypes) {
    // The match is on the whole ending and is case-sensitive; ".woff2" does not end in ".woff", so
    // the order of these two does not matter.
    if (key.ends_with(known.extension)) return known.type;
  }
  return "application/octet-stream";
}

}  // namespace

std::optional<std::string> lookup_asset(std::string_view path) {
  const EmbeddedAsset* asset = find_asset(with_leading_slash(path));
  if (asset == nullptr) return std::nullopt;
  return decompress(*asset);
}

AssetResponse serve_asset(std::string_view path) {
  const std::string key = with_leading_slash(path);
  const EmbeddedAsset* asset = nullptr;
  // "/about" is tried as "/about", "/about.html", "/about/index.html" and last "/index.html", so
  // an unknown path gets the start page with status 200.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html",
                                       std::string("/index.html")}) {
    asset = find_asset(candidate);
    if (asset != nullptr) break;
  }
  if (asset == nullptr) return AssetResponse{500, "text/plain; charset=utf-8", {}, "asset not found: " + key};
  auto bytes = decompress(*asset);
  if (!bytes) {
    return AssetResponse{500, "text/plain; charset=utf-8", {}, "asset is damaged: " + key};
  }
  // Type and policy follow the key that was found, not the path asked for: "/about" answered by
  // "/about.html" is sent as HTML with the policy.
  const bool is_page = asset->key.ends_with(".html");
  return AssetResponse{200, std::string(content_type_of(asset->key)),
                       is_page ? app_config().content_security_policy : std::string_view(),
                       std::move(*bytes)};
}
