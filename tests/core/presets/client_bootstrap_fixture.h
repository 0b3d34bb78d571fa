// client_bootstrap_fixture.h: a published client release for the bootstrap tests and their crash
// driver: its archive and the signed client manifest, served by a loopback update server, and the
// data folder a bootstrap runs in.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/formats/manifest_revision.h"
#include "core/presets/client_bootstrap.h"
#include "tests/sha256_text.h"
#include "tests/support/zip_builder.h"

namespace client_bootstrap_fixture {

// The client's files as the archive names them; the installed names are their keys. The readme
// lies below folders that only its path makes.
inline std::vector<CraftedZipEntry> client_files() {
  CraftedZipEntry map = zip_file("Cstrike/Maps/De_Dust2.BSP", std::string(30000, 'm'));
  map.deflate = true;
  return {zip_file("cstrike.exe", "MZ client"), zip_file("cstrike/config.cfg", "exec a.cfg\n"),
          map, zip_file("valve/docs/en/readme.txt", "hello")};
}

struct Published {
  std::string archive;
  std::string manifest;  // client-branch.json
  std::string url;       // the archive's path
};

// The branches given, each with the same archive; `unpacked_too` is listed beside its files.
inline Published publish_client(const std::vector<std::string>& codes,
                                const std::string& unpacked_too = {}) {
  using Json = nlohmann::ordered_json;
  const std::vector<CraftedZipEntry> entries = client_files();
  Published published{build_zip(entries), {}, {}};
  Json releases = Json::array();
  for (const std::string& code : codes) {
    Json files = Json::array();
    for (const CraftedZipEntry& entry : entries) {
      files.push_back({{"path", entry.name}, {"size", entry.data.size()}});
    }
    if (!unpacked_too.empty()) files.push_back({{"path", unpacked_too}, {"size", 1}});
    published.url = "/downloads/client/" + code + "/1.0.0/client.zip";
    releases.push_back({{"code", code},
                        {"version", "1.0.0"},
                        {"sha256", sha256_text(published.archive)},
                        {"size_bytes", published.archive.size()},
                        {"url", published.url},
                        {"files", files}});
  }
  Json manifest{{"schema_version", 1}, {"data", releases}};
  std::string canonical;
  (void)write_canonical_json(manifest, canonical);
  manifest["revision"] = sha256_text(canonical);
  published.manifest = manifest.dump();
  return published;
}

// The paths the update server answers: the manifest and each branch's archive.
inline std::map<std::string, std::string> served_files(const std::vector<std::string>& codes,
                                                       const std::string& unpacked_too = {}) {
  std::map<std::string, std::string> files;
  const Published published = publish_client(codes, unpacked_too);
  files["/manifests/v1/client-branch.json"] = published.manifest;
  for (const std::string& code : codes) {
    files["/downloads/client/" + code + "/1.0.0/client.zip"] = published.archive;
  }
  return files;
}

inline ClientBootstrapPlaces places_in(const std::filesystem::path& data_dir,
                                       const std::string& origin) {
  return {data_dir, data_dir / "downloads", {}, origin};
}

}  // namespace client_bootstrap_fixture
