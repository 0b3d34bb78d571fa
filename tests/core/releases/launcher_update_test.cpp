// The launcher's self-update against a loopback update server: the offer, the download into its
// release folder, the checks that tie the setup program to the registered installation and the
// published digest, and the hand-off to a stub setup script that records its arguments.
#include "core/releases/launcher_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"
#include "core/formats/manifest_revision.h"
#include "core/game_folder/game_operation_lock.h"
#include "core/presets/preset_gates.h"
#include "core/releases/releases.h"
#include "core/store/app_state.h"
#include "platform/registry.h"
#include "tests/core/releases/launcher_update_fixture.h"
#include "tests/peers/file_server_peer.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;
using namespace launcher_update_fixture;

// The path serve() builds for kOffered, spelled out because the HTTP 404 case expects it in the
// error text. It must change together with kOffered.
const std::string kSetupPath = "/downloads/launcher/99.0.0/Orvanix.exe";
const std::string kNotRegistered =
    "Обновление на месте доступно только для зарегистрированной установки лаунчера";

// What the setup program recorded, once it has; empty when it never ran within the deadline.
std::string wait_for_record(const fs::path& record) {
  // The stub script writes a ".part" file and renames it, so a record that exists is already whole
  // and can be read at once.
  wait_until([&] { return fs::exists(record); });
  return read_file(record);
}

// A missing directory counts as no folders, since directory_iterator would throw on it. The order
// of the result is unspecified, so a caller may rely on the count or on a single entry.
std::vector<fs::path> release_folders(const fs::path& installer_dir) {
  std::vector<fs::path> folders;
  if (!fs::exists(installer_dir)) return folders;
  for (const auto& entry : fs::directory_iterator(installer_dir)) folders.push_back(entry.path());
  return folders;
}

// One registered installation in a temporary folder. The program folder has a blank in its name,
// which lets a test see whether "/DIR=" reaches the setup program as one argument. A test calls
// serve() first, because the constructor sets no update origin, and then apply().
struct SelfUpdate : ::testing::Test {
  SelfUpdate() {
    state->environment.program_dir = folder.path() / "Orvanix Launcher";
    fs::create_directories(state->environment.program_dir);
    // Registered with a trailing slash, which program_dir itself lacks, so the two must be matched
    // as folders and not as equal text.
    register_installation(state->environment.program_dir.string() + "/");
  }

  // A void helper because ASSERT_EQ returns from the function it stands in, which a constructor
  // does not allow. A failure here ends the helper, not its caller.
  void register_installation(const std::string& location) {
    ASSERT_EQ(set_registry_value(state->environment.registry_file, kLauncherUninstallKey,
                                 "InstallLocation", location),
              RegistryStatus::Done);
  }

  // Serves the manifest for `version` and then the setup program, each request as scripted.
  void serve(const std::string& version, const std::string& setup,
             std::vector<std::optional<ScriptedAnswer>> script = {},
             std::optional<std::string> sha256 = std::nullopt) {
    FileServerBehaviour behaviour;
    // Without an explicit digest the manifest carries the true one of `setup`, so a test has to
    // pass `sha256` or script an answer to get a mismatch.
    behaviour.files = {{"/manifests/v1/launcher-update.json",
                        launcher_manifest(version, setup, sha256.value_or(sha256_hex(setup)))},
                       {"/downloads/launcher/" + version + "/Orvanix.exe", setup}};
    behaviour.script = std::move(script);
    // emplace destroys the server of an earlier call first. Request counts therefore start again
    // at zero, and the origin must be read from the new server afterwards.
    server.emplace(std::move(behaviour));
    state->environment.update_origin = server->url("");
  }

  // `ended` counts the calls that would end the application: a successful hand-off makes it 1, a
  // refusal must leave it alone.
  Result<UpdateSummary> apply(const std::string& version = kOffered, bool automatic = false) {
    return apply_launcher_release_command(*state, version, automatic, bootstrap_is_running,
                                          [this] { ++ended; });
  }

  fs::path installer_dir() const { return state->environment.shell_data_dir / "installer-updates"; }

  // Members are initialised in this order. `state` and `record` take their paths from `folder`, so
  // it has to stay first; it is also destroyed last, after the server and the state.
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path());
  fs::path record = folder.path() / "record.txt";
  std::optional<FileServerPeer> server;
  int ended = 0;
};

TEST_F(SelfUpdate, HandsTheVerifiedSetupProgramTheInstallationFolderAndEndsTheApplication) {
  serve(kOffered, setup_script(record, "published"));
  const auto summary = apply();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_FALSE(summary->changed_files);
  EXPECT_FALSE(summary->preserved_files);
  EXPECT_EQ(ended, 1);
  // "/DIR=" last, the folder with its blank one argument, exactly as the system names it.
  EXPECT_EQ(wait_for_record(record),
            "published\n[/UPDATE]\n[/VERYSILENT]\n[/SUPPRESSMSGBOXES]\n[/NORESTART]\n"
            "[/NOCANCEL]\n[/DIR=" +
                state->environment.program_dir.string() + "]\n");

  // The setup program runs from its release folder, which stays, private to the user.
  const auto folders = release_folders(installer_dir());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].filename().string().starts_with("release-"));
  // "release-" is 8 characters and 36 more follow, 44 in all. The test fixes the length of that
  // second part, not its content.
  EXPECT_EQ(folders[0].filename().string().size(), 8u + 36u);
  // The mask drops bits outside the rwx triplets, such as a set-group-ID bit inherited from the
  // parent directory. What remains must be exactly 0700.
  EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  // The file is stored under a fixed name, not under the "Orvanix.exe" of the manifest, and its
  // bytes are the published ones.
  EXPECT_EQ(read_file(folders[0] / "launcher-setup.exe"), setup_script(record, "published"));

  const auto logs = read_recent_logs(state->db);
  ASSERT_TRUE(logs);
  ASSERT_FALSE(logs->empty());
  EXPECT_EQ(logs->front().level, "info");
  EXPECT_EQ(logs->front().message, "Проверенный установщик 99.0.0 запущен");
}

TEST_F(SelfUpdate, RefusesAnOfferThatIsNoLongerTheNewerPublishedOne) {
  const std::string setup = setup_script(record, "published");
  const struct {
    const char* name;
    std::string published;
    std::string argument;
  } kCases[] = {
      {"another version published", "99.0.1", kOffered},
      {"a leading v is another text", kOffered, "v" + kOffered},
      {"the running version", std::string(kLauncherVersion), std::string(kLauncherVersion)},
      {"an older one", "0.0.1", "0.0.1"},
  };
  // In the first two cases the argument differs from the published text: 99.0.0 is asked for while
  // 99.0.1 is out, or "v99.0.0" while "99.0.0" is. In the last two the argument matches the
  // manifest, so only the comparison with the running version can refuse it. One request each
  // shows that the refusal comes after the manifest and before the setup program.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    serve(c.published, setup);
    expect_error(apply(c.argument), "Выбранное обновление лаунчера больше недоступно");
    EXPECT_EQ(server->requests().size(), 1u) << "nothing but the manifest was asked for";
  }
  FileServerBehaviour none;
  // A null version is a valid manifest with no release in it. The answer is the same as for an
  // outdated offer. serve() cannot express this, so the server is set up by hand.
  none.files = {{"/manifests/v1/launcher-update.json",
                 publish({{"schema_version", 1}, {"version", nullptr}})}};
  server.emplace(std::move(none));
  state->environment.update_origin = server->url("");
  expect_error(apply(), "Выбранное обновление лаунчера больше недоступно");
  EXPECT_TRUE(release_folders(installer_dir()).empty());
  EXPECT_EQ(ended, 0);
}

TEST_F(SelfUpdate, AnAutomaticRunWhileAutomaticUpdatesAreOffAsksNothing) {
  ASSERT_TRUE(save_release_preferences(state->db, false, "stable"));
  serve(kOffered, setup_script(record, "published"));
  expect_error(apply(kOffered, true), "Автоматические обновления отключены");
  // No request at all means the preference is consulted before the manifest is fetched.
  EXPECT_TRUE(server->requests().empty());
  EXPECT_FALSE(fs::exists(installer_dir()));
  // By hand it still runs.
  ASSERT_TRUE(apply(kOffered, false));
  EXPECT_FALSE(wait_for_record(record).empty());
}

TEST_F(SelfUpdate, ADownloadThatDoesNotMatchTheReleaseLeavesNoReleaseFolder) {
  const std::string setup = setup_script(record, "published");
  const std::string manifest = launcher_manifest(kOffered, setup, sha256_hex(setup));
  const ScriptedAnswer manifest_answer{200, {}, manifest};
  // The manifest is the same correct one throughout; only the second answer varies. One byte too
  // many is refused as a size error with or without a stated length. A body one byte short, or of
  // the right size but all "x", is caught by the final check of size and digest. The "cut short"
  // case promises the full length and sends two bytes, so it fails as a broken transfer.
  const struct {
    const char* name;
    ScriptedAnswer setup_answer;
    std::string error;
  } kCases[] = {
      {"stated length differs", {200, {}, setup + "x"}, "Размер файла обновления не совпал"},
      {"one byte more, no length stated",
       {200, {}, setup + "x", false},
       "Размер файла обновления не совпал"},
      {"one byte less", {200, {}, setup.substr(1), false},
       "Размер или SHA-256 файла обновления не совпали"},
      {"other bytes", {200, {}, std::string(setup.size(), 'x')},
       "Размер или SHA-256 файла обновления не совпали"},
      {"refused", {404, {}, ""},
       "Официальный сервер не отдал обновление (HTTP 404 " + kSetupPath + ")"},
      {"cut short", {200, {{"Content-Length", std::to_string(setup.size())}}, "#!", false},
       "Загрузка обновления прервана"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The script is used in request order: the manifest answer first, then the answer for the
    // setup program.
    serve(kOffered, setup, {manifest_answer, c.setup_answer});
    expect_error(apply(), c.error);
    EXPECT_TRUE(release_folders(installer_dir()).empty());
  }
  // `ended` is not reset between cases, so a single check after the loop covers all of them.
  EXPECT_EQ(ended, 0);
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(SelfUpdate, OnlyTheRegisteredInstallationIsUpdatedInPlace) {
  serve(kOffered, setup_script(record, "published"));
  // A copy of the launcher outside the registered folder.
  register_installation((folder.path() / "elsewhere").string());
  // The other folder really exists, so the refusal is due to it being a different folder and not
  // to a missing one.
  fs::create_directories(folder.path() / "elsewhere");
  expect_error(apply(), kNotRegistered);
  EXPECT_TRUE(release_folders(installer_dir()).empty());
  // No key at all.
  ASSERT_EQ(delete_registry_value(state->environment.registry_file, kLauncherUninstallKey,
                                  "InstallLocation"),
            RegistryStatus::Done);
  serve(kOffered, setup_script(record, "published"));
  // A missing registry value gives the same message as a value naming another folder.
  expect_error(apply(), kNotRegistered);
  EXPECT_TRUE(release_folders(installer_dir()).empty());
  EXPECT_EQ(ended, 0);
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(SelfUpdate, WaitsForNoRunningChangeOfGameFiles) {
  serve(kOffered, setup_script(record, "published"));
  {
    // The lock lives until the end of this block. The second apply() below succeeds only because
    // it has been released by then.
    const auto held = acquire_game_operation_lock(state->backup_dir);
    ASSERT_TRUE(held);
    expect_error(apply(), "Уже выполняется обновление");
    EXPECT_TRUE(release_folders(installer_dir()).empty());
    EXPECT_EQ(ended, 0);
  }
  serve(kOffered, setup_script(record, "published"));
  ASSERT_TRUE(apply());
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(wait_for_record(record).empty());
}

// Calls verify_installer and start_verified_installer directly, without a server, so a test can
// act between the check and the start.
struct VerifiedInstallerTest : SelfUpdate {
  fs::path write_setup(const std::string& name, const std::string& bytes) {
    const fs::path file = folder.path() / name;
    write_file(file, bytes);
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
};

TEST_F(VerifiedInstallerTest, TheDigestIsThePublishedOneInAnyLetterCase) {
  const std::string bytes = setup_script(record, "published");
  const fs::path file = write_setup("launcher-setup.exe", bytes);
  const fs::path& program = state->environment.program_dir;
  const fs::path& registry = state->environment.registry_file;
  std::string upper = sha256_hex(bytes);
  // The cast to unsigned char is required: std::toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_installer(file, upper, registry, program));
  EXPECT_TRUE(verify_installer(file, sha256_hex(bytes), registry, program));
  expect_error(verify_installer(file, sha256_hex("other"), registry, program),
               "Файл обновления не совпал с опубликованной контрольной суммой");
  expect_error(verify_installer(folder.path() / "absent.exe", upper, registry, program),
               "Не удалось открыть файл обновления для проверки");
  // The link leads to the very bytes that would pass, yet it is refused with the same message as
  // an absent file.
  fs::create_symlink(file, folder.path() / "link.exe");
  expect_error(verify_installer(folder.path() / "link.exe", upper, registry, program),
               "Не удалось открыть файл обновления для проверки");
  expect_error(verify_installer(file, upper, registry, {}), "Не удалось определить путь лаунчера");
}

TEST_F(VerifiedInstallerTest, AFileSwappedInAfterTheCheckIsNotTheOneStarted) {
  const std::string checked = setup_script(record, "checked");
  const fs::path file = write_setup("launcher-setup.exe", checked);
  const auto installer = verify_installer(file, sha256_hex(checked), state->environment.registry_file,
                                          state->environment.program_dir);
  ASSERT_TRUE(installer) << installer.error().message;
  const fs::path other = write_setup("other.exe", setup_script(record, "swapped"));
  // rename gives the checked name to a different file in one step and leaves the bytes of the
  // checked file untouched. Starting by the original name would run "swapped".
  fs::rename(other, file);
  ASSERT_TRUE(start_verified_installer(*installer, state->environment.program_dir));
  EXPECT_TRUE(wait_for_record(record).starts_with("checked\n"));
}

// A Windows setup program goes to wine by its name: the name must lead to the bytes checked.
TEST_F(VerifiedInstallerTest, AWindowsProgramSwappedInAfterTheCheckIsNotTheOneWineStarts) {
  const fs::path bin = folder.path() / "bin";
  // Records the first line of the program it is handed.
  write_setup("bin/wine", "#!/bin/sh\nhead -n 1 \"$1\" > '" + record.string() + ".part' && mv '" +
                              record.string() + ".part' '" + record.string() + "'\n");
  // The stub comes first on PATH and so is found as wine; the system folders stay because the stub
  // itself needs head and mv.
  const EnvironmentGuard path("PATH", bin.string() + ":/usr/bin:/bin");
  // The file name is the same as in the previous test, so it is the content, "MZ" instead of "#!",
  // that sends this program to wine.
  const std::string checked = "MZ checked\n";
  const fs::path file = write_setup("launcher-setup.exe", checked);
  const auto installer = verify_installer(
      file, sha256_hex(checked), state->environment.registry_file, state->environment.program_dir);
  ASSERT_TRUE(installer) << installer.error().message;
  write_file(file, "MZ swapped\n");
  ASSERT_TRUE(start_verified_installer(*installer, state->environment.program_dir));
  // The stub prints the first line of whatever path it is given. The original path now holds "MZ
  // swapped", so this line shows the path handed to wine led to the checked bytes.
  EXPECT_EQ(wait_for_record(record), "MZ checked\n");
}

}  // namespace
