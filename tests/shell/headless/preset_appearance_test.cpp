// The page's first calls of a preset edition over the headless host: the view while the preset is
// only requested, the appearance preparation against the built-in site on loopback, then the
// view with the preset's look.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>

#include "core/formats/manifest_revision.h"
#include "core/presets/preset_common.h"
#include "shell/headless/headless_host.h"
#include "tests/core/presets/preset_fixtures.h"
#include "tests/core/profiles/picture_tools.h"
#include "tests/peers/file_server_peer.h"

namespace {

using namespace std::chrono_literals;

// The host runs inside this process on a state built by hand, so the test can seed the database
// and the site origin directly while the calls still travel over HTTP. The state is asked for
// before and after the preparation.
TEST(HeadlessPresetAppearance, ThePreparedLookShowsInThePresetState) {
  TempFolder folder;
  run_convert({"-size", "900x600", "xc:rgb(40,50,60)", "png:" + (folder.path() / "w.png").string()});
  const std::string wallpaper = read_file(folder.path() / "w.png");
  Json manifest = plain_manifest("neon");
  manifest["launcher_theme"] = "dark";
  manifest["accent"] = "#3366ff";
  // The null slot has no picture to fetch, so the flags go from [false,false] to [false,true] and
  // not to [true,true].
  manifest["wallpaper_urls"] = {nullptr, "/media/w.png"};
  FileServerPeer site(FileServerBehaviour{
      .files = {{"/manifests/v1/presets/neon.json", sign_manifest(manifest)},
                {"/media/w.png", wallpaper}}});

  std::filesystem::create_directories(folder.path() / "data");
  auto state = make_state(folder.path() / "data");
  state->environment.builtin_site_origin = "http://127.0.0.1:" + std::to_string(site.port());
  // With the request stored and nothing applied yet, the first answer already names neon and
  // reports it as pending.
  ASSERT_TRUE(write_setting(state->db, "preset_request", "neon"));
  HeadlessHost host;
  host.app().state = state.get();
  ASSERT_TRUE(host.bind(0));
  ASSERT_TRUE(host.start_serving());
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(60s);
  const httplib::Headers key{{"X-Orvanix-Key", host.invoke_key()}};
  const auto call = [&](const char* command) {
    const auto result = client.Post(std::string("/ipc/") + command, key, "{}", "application/json");
    EXPECT_TRUE(result);
    // A failed transport leaves no response to read, so the status falls back to 0 and the text to
    // an empty string.
    EXPECT_EQ(result ? result->status : 0, 200) << (result ? result->body : "");
    return result ? result->body : "";
  };

  EXPECT_EQ(call("preset_state"),
            R"({"code":"neon","pending":true,"clientPending":true,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})");
  const std::string prepared = call("prepare_preset_appearance");
  const char* expected =
      R"({"code":"neon","pending":true,"clientPending":true,"theme":"dark","accent":"#3366ff","items":[],"wallpapers":[false,true]})";
  EXPECT_EQ(prepared, expected);
  // A separate call must give the same text, so the look has to be kept and not merely returned.
  // The preset is still pending, because preparing its look applies nothing.
  EXPECT_EQ(call("preset_state"), expected);
  host.stop();
}

}  // namespace
