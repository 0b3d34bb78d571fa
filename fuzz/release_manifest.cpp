// The release manifest readers on any text: the revision check on the bytes, and both readers on
// the parsed value directly, since few inputs carry a matching digest. A release they answer
// keeps every rule.
#include <string>

#include "core/formats/manifest_revision.h"
#include "core/releases/release_manifests.h"
#include "core/releases/releases.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto verified = verify_manifest_revision(text)) {
    require(!verified->contains("revision"), "the revision member is taken out");
  }
  const auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return 0;
  if (const auto releases = read_client_manifest(value)) {
    for (const ClientRelease& release : *releases) {
      require(is_valid_branch_code(release.code), "a release has a valid branch code");
      require(release.url == "/downloads/client/" + release.code + "/" + release.version +
                                 "/client.zip",
              "a release's url is its official path");
      require(find_client_release(*releases, release.code)->code == release.code,
              "each published code is found");
    }
  }
  if (const auto launcher = read_launcher_manifest(value); launcher && *launcher) {
    require(parse_release_version((*launcher)->version).has_value(),
            "a launcher release has a readable version");
    require((*launcher)->filename == "Orvanix.exe", "the setup program keeps its name");
  }
  return 0;
}
