/*
 * Exercises the preset commands through the dispatcher: the state view, wallpapers, fetching a
 * look, the bootstrap and the switch to classic. Settings written straight into the store set the
 * scene, mainly runtime_preset for the applied preset and preset_request for the requested one,
 * and loopback servers stand in for the site and the update origin. Several tests hold the
 * bootstrap gate or the store's mutex to pin down what a command answers while other work is under
 * way.
 */
#include "app/commands/presets.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/dispatcher.h"
#include "base/base64.h"
#include "core/formats/manifest_revision.h"
#include "core/presets/preset_common.h"
#include "core/presets/preset_gates.h"
#include "core/store/app_state.h"
#include "tests/core/presets/preset_bootstrap_fixture.h"
#include "tests/core/presets/preset_fixtures.h"
#include "tests/core/profiles/picture_tools.h"
#include "tests/app/commands/launcher_fixture.h"
#include "tests/peers/file_server_peer.h"

namespace fs = std::filesystem;

namespace {

// The code is null here even when a preset is requested, which tells this fixed answer from a view
// read out of the store.
constexpr const char kPlaceholder[] =
    R"({"code":null,"pending":true,"clientPending":true,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})";
constexpr const char kSaveError[] = "Не удалось сохранить данные пресета";

std::vector<LogEntry> recent_logs(const Launcher& launcher) {
  return *read_recent_logs(launcher.state->db);
}

// The first answer, given before the gate is held, names neon. Under the gate the code turns null
// although the setting is unchanged, so the two texts show which path was taken.
TEST(PresetStateCommand, AnswersThePlaceholderWhileABootstrapRuns) {
  Launcher launcher;
  launcher.set("preset_request", "neon");
  EXPECT_EQ(launcher.answer("preset_state", Json::object()).text,
            R"({"code":"neon","pending":true,"clientPending":true,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})");
  BootstrapGateHold bootstrap;
  // The store is held elsewhere: the answer must not wait for it.
  std::lock_guard<std::mutex> store(launcher.state->db_mutex);
  for (const char* command : {"preset_state", "prepare_preset_appearance"}) {
    SCOPED_TRACE(command);
    const Answer answer = launcher.answer(command, Json::object());
    EXPECT_EQ(answer.kind, Answer::Kind::Value);
    EXPECT_EQ(answer.text, kPlaceholder);
  }
}

// The size limit is 4 MiB inclusive: 4194304 bytes are served and 4194305 give an error. An absent
// file is answered with null, but a symlink is an error even though its 10-byte target is well
// within the limit. Slot 2 has a file on disk and still answers null.
TEST(PresetWallpaperCommand, ServesOnlyTheAppliedPresetsPlainWallpapers) {
  const struct {
    const char* name;
    std::optional<std::string> applied;
    std::uint64_t slot;
    std::optional<std::size_t> file_size;  // of wallpaper-SLOT.webp of neon
    bool link = false;
    // Left empty, it stands for the data URL, which is worked out below from the bytes written.
    std::string answer;  // JSON, or the error text
    Answer::Kind kind = Answer::Kind::Value;
  } kCases[] = {
      {"no applied preset", std::nullopt, 0, 10, false, "null"},
      {"slot 2", "neon", 2, 10, false, "null"},
      {"no file", "neon", 0, std::nullopt, false, "null"},
      {"4 MiB", "neon", 1, 4194304, false, ""},
      {"one byte more", "neon", 0, 4194305, false, kSaveError, Answer::Kind::Error},
      {"a link", "neon", 0, 10, true, kSaveError, Answer::Kind::Error},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Launcher launcher;
    if (c.applied) launcher.set("runtime_preset", *c.applied);
    // A requested preset's wallpaper is never served.
    launcher.set("preset_request", "neon");
    // The file is laid under neon even when no preset is applied, so null in that case cannot come
    // from a missing file.
    const fs::path file = preset_wallpaper_path(launcher.state->data_dir, "neon", unsigned(c.slot));
    std::string bytes;
    if (c.file_size) {
      bytes = std::string(*c.file_size, 'w');
      const fs::path target = c.link ? launcher.folder.path() / "elsewhere" : file;
      write_file(target, bytes);
      if (c.link) {
        // The bytes went to "elsewhere", so the folder that is to hold the link may not exist yet.
        fs::create_directories(file.parent_path());
        fs::create_symlink(target, file);
      }
    }
    const Answer answer = launcher.answer("preset_wallpaper", {{"slot", c.slot}});
    EXPECT_EQ(answer.kind, c.kind);
    // Dumping through Json adds the quotes that the answer's JSON text carries.
    const std::string expected =
        c.answer.empty() ? Json("data:image/webp;base64," + encode_base64(bytes)).dump() : c.answer;
    // Compared as a bool so that a failure prints 80 characters; the base64 of 4 MiB alone is
    // 5592408 characters long.
    EXPECT_TRUE(answer.text == expected) << answer.text.substr(0, 80);
  }
}

// The built-in site on loopback, serving the manifest of neon (its look varied by the test) with
// one wallpaper.
struct PresetSite {
  std::string wallpaper;
  std::string manifest;
  std::unique_ptr<FileServerPeer> peer;

  // The order is fixed: the picture must exist before its hash can enter the manifest, and the
  // manifest is signed last because a change after signing breaks its revision. The temporary
  // folder goes away with the constructor, so the picture is served from memory.
  explicit PresetSite(Json manifest_without_revision) {
    TempFolder work;
    run_convert({"-size", "600x400", "xc:rgb(1,2,3)", "png:" + (work.path() / "w.png").string()});
    wallpaper = read_file(work.path() / "w.png");
    manifest_without_revision["wallpapers"] =
        Json::array({{{"url", "/img/w.png"}, {"sha256", sha256_hex(wallpaper)}}});
    manifest = sign_manifest(manifest_without_revision);
    peer = std::make_unique<FileServerPeer>(FileServerBehaviour{
        .files = {{"/manifests/v1/presets/neon.json", manifest}, {"/img/w.png", wallpaper}}});
  }

  // Reads the port of the current peer, so ask for it again after peer is replaced.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(peer->port()); }
  std::size_t requests() const { return peer->requests().size(); }
};

// Returned unsigned, so that PresetSite can still add the wallpapers before signing.
Json neon_look() {
  Json manifest = plain_manifest("neon");
  manifest["launcher_theme"] = "dark";
  manifest["accent"] = "#ff8800";
  return manifest;
}

// Runs the same command twice. While mint is applied the view describes mint, yet neon's manifest
// and wallpaper are already saved; once mint is no longer applied the view shows neon with its
// theme and accent.
TEST(PrepareAppearanceCommand, FetchesARequestedPresetsLookFromTheBuiltInSite) {
  PresetSite site(neon_look());
  Launcher launcher;
  launcher.state->environment.builtin_site_origin = site.origin();
  // The player's origin is never where the presets come from.
  launcher.state->environment.site_origin = "https://elsewhere.invalid";
  launcher.set("origin", "https://elsewhere.invalid");
  launcher.set("preset_request", "neon");
  // While another preset is applied, the requested one is still fetched.
  launcher.set("runtime_preset", "mint");
  launcher.set("preset_manifest", sign_manifest(plain_manifest("mint")));
  const Answer applied = launcher.answer("prepare_preset_appearance", Json::object());
  EXPECT_EQ(applied.text,
            R"({"code":"mint","pending":false,"clientPending":false,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})");
  // Saved byte for byte as the site served it.
  EXPECT_EQ(read_file(launcher.state->data_dir / "preset_defaults.json"), site.manifest);
  EXPECT_TRUE(fs::is_regular_file(preset_wallpaper_path(launcher.state->data_dir, "neon", 0)));

  launcher.set("runtime_preset", "");
  const Answer prepared = launcher.answer("prepare_preset_appearance", Json::object());
  EXPECT_EQ(prepared.kind, Answer::Kind::Value) << prepared.text;
  EXPECT_EQ(prepared.text,
            R"({"code":"neon","pending":true,"clientPending":true,"theme":"dark","accent":"#ff8800","items":[],"wallpapers":[true,false]})");
  // Now preset_state gives the same view, although it was the other command that fetched the look.
  EXPECT_EQ(launcher.answer("preset_state", Json::object()).text, prepared.text);
}

// Covers one quiet case and two failures. A failure must give the same text in the answer and in
// the journal, and no case may leave a preset_defaults.json behind.
TEST(PrepareAppearanceCommand, FailsAndJournalsWithTheServicesText) {
  const struct {
    const char* name;
    std::map<std::string, std::string> settings;
    bool tampered;
    std::string error;  // empty: the plain view, nothing fetched
  } kCases[] = {
      {"nothing requested or applied", {}, false, ""},
      {"an applied preset without a stored manifest", {{"runtime_preset", "neon"}}, false,
       "Манифест содержит некорректные настройки пресета"},
      {"a manifest whose revision is wrong", {{"preset_request", "neon"}}, true,
       "Контрольная сумма манифеста не совпала"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PresetSite site(neon_look());
    // The accent is changed after signing, so the revision in the manifest no longer fits its
    // content. The new peer has to be in place before site.origin() is read below, as its port is
    // its own.
    if (c.tampered) {
      Json tampered = Json::parse(site.manifest);
      tampered["accent"] = "#000000";
      site.peer = std::make_unique<FileServerPeer>(FileServerBehaviour{
          .files = {{"/manifests/v1/presets/neon.json", tampered.dump()}}});
    }
    Launcher launcher;
    launcher.state->environment.builtin_site_origin = site.origin();
    for (const auto& [key, value] : c.settings) launcher.set(key, value);
    const Answer answer = launcher.answer("prepare_preset_appearance", Json::object());
    EXPECT_FALSE(fs::exists(launcher.state->data_dir / "preset_defaults.json"));
    if (c.error.empty()) {
      EXPECT_EQ(answer.kind, Answer::Kind::Value);
      EXPECT_EQ(site.requests(), 0u);
      EXPECT_TRUE(recent_logs(launcher).empty());
      continue;
    }
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.text, c.error);
    const auto logs = recent_logs(launcher);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front().level, "error");
    EXPECT_EQ(logs.front().message, c.error);
  }
}

}  // namespace

namespace {

// Two calls close together: the second comes while the first body runs (from inside its first
// progress event, when the page also asks for the view with the store held elsewhere), so one
// manifest request and one client download serve both, and both answer alike.
TEST(BootstrapPresetCommand, TwoCallsAtOnceShareOneRunAndOneAnswer) {
  Launcher launcher;
  FileServerPeer site{FileServerBehaviour{.files = preset_bootstrap_fixture::published_preset("neon")}};
  FileServerPeer updates{
      FileServerBehaviour{.files = client_bootstrap_fixture::served_files({"stable"})}};
  launcher.state->environment.builtin_site_origin = site.url("");
  launcher.state->environment.update_origin = updates.url("");
  launcher.set("preset_request", "neon");

  // Guards answers, since the two channels may be called from different pool threads.
  std::mutex answers_mutex;
  std::vector<Answer> answers;
  std::optional<Answer> view_while_busy;
  const auto channel = [&] {
    return std::make_shared<AnswerChannel>([&](Answer given) {
      std::lock_guard<std::mutex> lock(answers_mutex);
      answers.push_back(std::move(given));
    });
  };
  // Leaves the answer channel null; each use sets its own before dispatching.
  const auto request = [](const char* command) {
    return Request{command, *parse_arguments("{}"), "main", nullptr};
  };
  bool first_event = true;
  {
    // Two threads let the second call start while the first body is still inside its event.
    // Nothing else waits for the bootstrap, so the checks after this block rely on the pool
    // finishing its work when it is destroyed.
    TaskPool tasks(2);
    launcher.app.tasks = &tasks;
    launcher.app.emit_event = [&](std::string_view name, const Json&) {
      if (name != "launcher-task" || !first_event) return;
      // Cleared before the second dispatch, so that later launcher-task events do not send yet
      // another call.
      first_event = false;
      Request second = request("bootstrap_preset");
      second.answer = channel();
      EXPECT_TRUE(dispatch_command(launcher.app, std::move(second)));
      // Taken after the second bootstrap is dispatched and released when this handler returns,
      // which lets the first body use the store again.
      std::lock_guard<std::mutex> store(launcher.state->db_mutex);
      Request view = request("preset_state");
      view.answer = std::make_shared<AnswerChannel>([&](Answer given) { view_while_busy = given; });
      EXPECT_TRUE(dispatch_command(launcher.app, std::move(view)));
    };
    Request first = request("bootstrap_preset");
    first.answer = channel();
    EXPECT_TRUE(dispatch_command(launcher.app, std::move(first)));
  }
  // The pool is gone at this point, so the context must not keep pointing at it.
  launcher.app.tasks = nullptr;

  ASSERT_TRUE(view_while_busy);
  EXPECT_EQ(view_while_busy->text, kPlaceholder);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].kind, Answer::Kind::Value) << answers[0].text;
  EXPECT_EQ(answers[0].text, answers[1].text);
  // Counts the requests for one path; each comparison adds 0 or 1.
  const auto asked = [](const FileServerPeer& peer, std::string_view path) {
    std::size_t count = 0;
    for (const RecordedRequest& r : peer.requests()) count += r.path == path;
    return count;
  };
  EXPECT_EQ(asked(site, "/manifests/v1/presets/neon.json"), 1u);
  EXPECT_EQ(asked(updates, "/downloads/client/stable/1.0.0/client.zip"), 1u);
}

}  // namespace

// Goes through three outcomes on one launcher: refused under the gate even though confirmed,
// refused for want of confirmation, then carried out. The request must survive both refusals,
// which is why it is read before the last call.
TEST(SwitchToClassicCommand, RefusesWhileABootstrapRunsElseAnswersTheSwitch) {
  Launcher launcher;
  launcher.set("preset_request", "neon");
  {
    BootstrapGateHold bootstrap;
    const Answer answer = launcher.answer("switch_preset_to_classic", {{"confirmed", true}});
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.text, "Дождитесь окончания установки клиента");
  }
  const auto unconfirmed = launcher.answer("switch_preset_to_classic", {{"confirmed", false}});
  EXPECT_EQ(unconfirmed.text, "Подтвердите переход на стандартную версию.");
  // The marker keeps a setting that is missing apart from one that is stored empty.
  const auto read = [&](const char* key) { return read_setting(launcher.state->db, key)->value_or("<absent>"); };
  EXPECT_EQ(read("preset_request"), "neon");
  // A request with no preset on the folder: declined, and null answered.
  const Answer answer = launcher.answer("switch_preset_to_classic", {{"confirmed", true}});
  EXPECT_EQ(answer.kind, Answer::Kind::Value);
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(read("preset_request"), "");
  // The requested code is not lost: it moves from preset_request to preset_classic_code.
  EXPECT_EQ(read("preset_classic_code"), "neon");
}
