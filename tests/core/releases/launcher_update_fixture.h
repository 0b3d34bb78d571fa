// launcher_update_fixture.h: a launcher release as the update server publishes it and a stub
// setup program that records its arguments, for the self-update's tests in the core and over
// the headless host.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/formats/manifest_revision.h"

namespace launcher_update_fixture {

using Json = nlohmann::ordered_json;

inline const std::string kOffered = "99.0.0";

inline std::string publish(Json manifest) {
  std::string canonical;
  EXPECT_TRUE(write_canonical_json(manifest, canonical));
  manifest["revision"] = sha256_hex(canonical);
  return manifest.dump();
}

inline std::string launcher_manifest(const std::string& version, const std::string& setup,
                                     const std::string& sha256) {
  return publish({{"schema_version", 1},
                  {"version", version},
                  {"sha256", sha256},
                  {"size_bytes", setup.size()},
                  {"filename", "Orvanix.exe"},
                  {"url", "/downloads/launcher/" + version + "/Orvanix.exe"}});
}

// A setup program that writes `name` and then each argument in brackets, one a line, to `record`
// (whole, by a rename), so the test sees where every argument begins and ends.
inline std::string setup_script(const std::filesystem::path& record, const std::string& name) {
  return "#!/bin/sh\n{ echo " + name + "; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" +
         record.string() + ".part' && mv '" + record.string() + ".part' '" + record.string() +
         "'\n";
}

}  // namespace launcher_update_fixture
