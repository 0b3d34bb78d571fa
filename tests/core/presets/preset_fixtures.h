// preset_fixtures.h: what the preset tests share: manifests signed by the independent script
// beside this file, a well-formed manifest to vary, and a launcher data folder whose built-in
// site is a loopback file server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "tests/peers/child_program.h"
#include "tests/test_support.h"

using Json = nlohmann::ordered_json;

// Each manifest with its "revision" appended, as the site publishes it.
inline std::vector<std::string> sign_manifests(const std::vector<Json>& manifests) {
  TempFolder folder;
  const auto list = folder.path() / "manifests.json";
  write_file(list, Json(manifests).dump());
  const ProgramRun run =
      run_program({"python3", ORVANIX_SOURCE_DIR "/tests/core/presets/sign_manifests.py",
                   list.string()},
                  std::chrono::seconds(60));
  EXPECT_TRUE(run.started && run.finished && run.exit_code == 0);
  std::vector<std::string> signed_manifests;
  for (const std::string_view line : split_lines(run.output)) signed_manifests.emplace_back(line);
  EXPECT_EQ(signed_manifests.size(), manifests.size());
  return signed_manifests;
}

inline std::string sign_manifest(const Json& manifest) { return sign_manifests({manifest})[0]; }

inline constexpr const char kArchiveId[] = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

inline Json preset_item(std::string public_id = kArchiveId, std::string sha256 = std::string(64, 'a'),
                        std::uint64_t size = 10, std::string url = "/files/a.zip") {
  return Json{{"role", "mod"},          {"public_id", public_id}, {"sha256", sha256},
              {"size_bytes", size},     {"url", url}};
}

// The least manifest of `code` that every check accepts.
inline Json plain_manifest(const std::string& code = "neon") {
  return Json{{"schema_version", 1}, {"preset", code}, {"items", Json::array()}};
}
