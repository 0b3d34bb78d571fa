// The client bootstrap: a folder taken, adopted or installed fresh from a loopback update server,
// the receipt that finishes an interrupted install, and what a failure leaves.
#include "core/presets/client_bootstrap.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cerrno>

#include "core/game_folder/client_baseline.h"
#include "platform/file_calls.h"
#include "tests/core/presets/client_bootstrap_fixture.h"
#include "tests/peers/file_server_peer.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace client_bootstrap_fixture;

namespace {

// Expected when the target's name is taken by something that is not a real folder: a plain file,
// or a symbolic link even if it leads to a complete client.
const std::string kExists =
    "Папка gamefiles уже существует. Выберите установленный клиент в настройках.";
// Two failures share this text: a target that appears during the download, and a failed move into
// place. The tests tell them apart by the receipt, which is absent after the first and stays
// stored after the second.
const std::string kSaveError = "Не удалось сохранить данные пресета";

// One bootstrap run's surroundings. Member order matters: the store and the data folder lie inside
// `temp`, so it is built first and removed last, and `places` needs the address of a server that
// already exists.
struct Bootstrap {
  TempFolder temp;
  Connection db = open_store(temp);
  fs::path data = temp.path() / "data";
  FileServerPeer server;
  ClientBootstrapPlaces places;
  std::vector<std::chrono::seconds> pauses;

  // `codes` names the branches the update server publishes, so leaving out "stable" takes away the
  // fallback too. The behaviour is built in a lambda because the server gets it whole, inside the
  // initializer list.
  explicit Bootstrap(std::vector<std::string> codes = {"stable"})
      : server([&] {
          FileServerBehaviour behaviour;
          behaviour.files = served_files(codes);
          return behaviour;
        }()),
        places(places_in(data, server.url(""))) {
    // Only the data folder is made. Its gamefiles is left absent, so a test that adds nothing
    // starts from a fresh install.
    fs::create_directories(data);
  }

  // Pauses the bootstrap asks for are noted instead of slept, so a run that waits between attempts
  // costs the test no time.
  Result<BootstrappedClient> run(std::string_view branch = "stable",
                                 const ArchiveProgress& progress = [](std::uint64_t,
                                                                      std::uint64_t) {}) {
    return bootstrap_client(db, places, branch, progress,
                            [this](std::chrono::seconds pause) { pauses.push_back(pause); });
  }

  // Two layers are unwrapped here: a failed read fails the test and then looks like an unset key,
  // while an unset key is an ordinary answer the callers compare with nullopt.
  std::optional<std::string> setting(std::string_view key) {
    auto value = read_nonempty_setting(db, key);
    EXPECT_TRUE(value);
    return value ? *value : std::nullopt;
  }

  // The settings a bootstrap writes, to show that a refusal changed none.
  std::vector<std::optional<std::string>> settings() {
    return {setting("game_path"), setting("official_client_baseline"),
            setting("preset_bootstrap_receipt")};
  }

  // What the parent folder holds besides the target: no ".client-" folder may stay.
  std::vector<std::string> leftovers(const fs::path& parent) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(parent)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".client-")) names.push_back(name);
    }
    // Unpacking folders lie beside the target, but downloaded releases lie in the downloads
    // folder. That folder may not exist after an early refusal, and iterating over a missing
    // folder would throw, hence the check.
    const fs::path downloads = places.downloads_dir;
    if (fs::exists(downloads)) {
      for (const auto& entry : fs::directory_iterator(downloads)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("release-")) names.push_back(name);
      }
    }
    return names;
  }
};

// The full outcome of a fresh install: files in place, settings written, receipt cleared and
// temporary folders gone. A failed ASSERT here leaves only this helper, and the calling test goes
// on.
void expect_installed(Bootstrap& bootstrap, const fs::path& target,
                      const Result<BootstrappedClient>& result, const std::string& branch) {
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->game_folder, fs::canonical(target));
  EXPECT_EQ(result->installed_branch, branch);
  EXPECT_EQ(read_file(target / "cstrike/maps/de_dust2.bsp"), std::string(30000, 'm'));
  EXPECT_EQ(read_file(target / "cstrike.exe"), "MZ client");
  // The setting keeps the target as it was given, whereas the result and the baseline's key use
  // the canonical path. The two differ when a parent of the target is a link.
  EXPECT_EQ(bootstrap.setting("game_path"), target.string());
  EXPECT_EQ(bootstrap.setting("preset_bootstrap_receipt"), std::nullopt);
  auto baseline = read_client_baseline(bootstrap.db, fs::canonical(target));
  ASSERT_TRUE(baseline && *baseline);
  EXPECT_EQ((*baseline)->version, "1.0.0");
  EXPECT_EQ((*baseline)->branch, branch);
  // A fresh install is not an update, so the baseline carries no update time.
  EXPECT_EQ((*baseline)->updated_at, std::nullopt);
  EXPECT_EQ((*baseline)->files.size(), 4u);
  EXPECT_EQ((*baseline)->files.at("cstrike/maps/de_dust2.bsp"),
            sha256_text(std::string(30000, 'm')));
  EXPECT_TRUE(bootstrap.leftovers(target.parent_path()).empty());
}

// What meets the rename that moves an unpacked client into place (the one rename that must not
// replace what is at its target).
enum class RenameHazard { None, Fails, EmptyTargetAppears };

// While it lives, the file calls note every descriptor flushed to disk by its path, and the
// client's rename meets `hazard`; at that rename it notes what of the unpacked folder was not
// flushed yet.
class WatchedFileCalls {
 public:
  // Takes the system's table and replaces two of its calls, leaving the others as they are. The
  // state is reset before the table is installed, because the new calls reach the real ones
  // through it and must not see paths noted by an earlier watcher.
  explicit WatchedFileCalls(RenameHazard hazard) {
    state() = State{hazard, {}, {}, system_file_calls()};
    FileCalls calls = system_file_calls();
    calls.sync = [](int descriptor) {
      std::error_code error;
      // A flush is given only a descriptor; its link under /proc/self/fd tells which path it was
      // opened for. When the link cannot be read nothing is noted, but the flush still goes
      // through.
      const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
      if (!error) state().flushed.insert(path);
      return state().real.sync(descriptor);
    };
    calls.rename_at = [](int from_folder, const char* from, int to_folder, const char* to,
                         unsigned flags) {
      // The flag singles out the client's move. Renames without it, such as one that puts a
      // finished file in place, pass straight to the real call.
      if (flags == RENAME_NOREPLACE) {
        // The paths read from /proc are already resolved, so the unpacked folder must be canonical
        // as well, or entries that were flushed would not be found in the set.
        const fs::path unpacked = fs::canonical(from);
        for (const auto& entry : fs::recursive_directory_iterator(unpacked)) {
          if (!state().flushed.contains(entry.path())) state().unflushed.push_back(entry.path());
        }
        // The recursive walk yields what is inside the folder but not the folder itself, whose own
        // entries must be flushed too.
        if (!state().flushed.contains(unpacked)) state().unflushed.push_back(unpacked);
        if (state().hazard == RenameHazard::Fails) {
          // Mimics a failing system call: -1 with the reason in errno, and nothing moved on disk.
          errno = EIO;
          return -1;
        }
        // The folder is made at the last moment, after any earlier look at the target, and then
        // the real rename meets it. With the no-replace flag that rename fails, since the name is
        // taken.
        if (state().hazard == RenameHazard::EmptyTargetAppears) fs::create_directory(to);
      }
      return state().real.rename_at(from_folder, from, to_folder, to, flags);
    };
    // Installing returns the table that was in force, which the destructor puts back.
    previous_ = install_file_calls(calls);
  }
  // A copy would restore the previous table a second time when it is destroyed, perhaps while the
  // first watcher is still in use.
  WatchedFileCalls(const WatchedFileCalls&) = delete;
  WatchedFileCalls& operator=(const WatchedFileCalls&) = delete;
  // Only the table is restored. The notes stay in the static state until the next watcher resets
  // them.
  ~WatchedFileCalls() { install_file_calls(previous_); }

  // The files and folders of the unpacked client that were not on disk when it was moved.
  static const std::vector<fs::path>& unflushed() { return state().unflushed; }

 private:
  struct State {
    RenameHazard hazard = RenameHazard::None;
    std::set<fs::path> flushed;
    std::vector<fs::path> unflushed;
    FileCalls real{};
  };
  // The file calls are plain function pointers, so the lambdas can capture nothing and share this
  // one static object. Two watchers alive at once would therefore overwrite each other's notes.
  static State& state() {
    static State current;
    return current;
  }

  FileCalls previous_{};
};

}  // namespace

// Covers both choices of a fresh install: which branch is taken and where it goes. Asking for
// "beta" from a server with only "stable" must succeed and report "stable", also in the stored
// baseline.
TEST(ClientBootstrap, InstallsTheWantedBranchOrStableIntoTheManagedTarget) {
  const struct {
    const char* name;
    std::vector<std::string> published;
    std::string wanted;
    bool managed;  // else the data folder's gamefiles
    std::string installed;
  } kCases[] = {
      {"the wanted branch", {"stable", "beta"}, "beta", true, "beta"},
      {"stable when the wanted one is not published", {"stable"}, "beta", true, "stable"},
      {"the data folder's gamefiles without a managed target", {"stable"}, "stable", false,
       "stable"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bootstrap bootstrap(c.published);
    // The test makes no "program" folder, so in the managed cases the install has to cope with a
    // target whose parent is missing.
    const fs::path target = c.managed ? bootstrap.temp.path() / "program" / "gamefiles"
                                      : bootstrap.data / "gamefiles";
    if (c.managed) {
      ASSERT_TRUE(write_setting(bootstrap.db, "managed_game_target", target.string()));
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    const auto result = bootstrap.run(
        c.wanted, [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
    expect_installed(bootstrap, target, result, c.installed);
    // Progress must start with nothing done and finish with done equal to total, so a display
    // driven by it begins at zero and reaches its end. The steps between are not pinned down.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().first, 0u);
    EXPECT_EQ(progress.back().first, progress.back().second);
  }
}

// The stored game folder is looked at first, then the target, and only then is anything
// downloaded. Whenever a client is found, the empty request list proves that the server was left
// alone.
TEST(ClientBootstrap, TakesOrAdoptsAFolderThatHoldsAClientWithoutDownloading) {
  {
    SCOPED_TRACE("a stored game folder with a client");
    Bootstrap bootstrap;
    const fs::path chosen = make_game_folder(bootstrap.temp.path() / "chosen", "");
    ASSERT_TRUE(write_setting(bootstrap.db, "game_path", chosen.string()));
    const auto before = bootstrap.settings();
    const auto result = bootstrap.run();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->game_folder, fs::canonical(chosen));
    // No branch is reported because nothing was installed by this run.
    EXPECT_EQ(result->installed_branch, std::nullopt);
    EXPECT_EQ(bootstrap.settings(), before);
    EXPECT_TRUE(bootstrap.server.requests().empty());
  }
  {
    SCOPED_TRACE("a stored game folder that is gone: the target decides");
    Bootstrap bootstrap;
    // The stored path is never created, so it holds no client. The run must not stop at it but
    // install into the target and overwrite the setting.
    ASSERT_TRUE(write_setting(bootstrap.db, "game_path", (bootstrap.temp.path() / "gone").string()));
    expect_installed(bootstrap, bootstrap.data / "gamefiles", bootstrap.run(), "stable");
  }
  {
    SCOPED_TRACE("a target with a client and no receipt is adopted");
    Bootstrap bootstrap;
    const fs::path target = make_game_folder(bootstrap.data / "gamefiles", "");
    const auto result = bootstrap.run();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->game_folder, fs::canonical(target));
    EXPECT_EQ(bootstrap.setting("game_path"), target.string());
    // Adoption stores the path but no baseline: without a receipt nothing tells which official
    // release these files came from.
    EXPECT_EQ(bootstrap.setting("official_client_baseline"), std::nullopt);
    EXPECT_TRUE(bootstrap.server.requests().empty());
  }
}

// Each refusal must come before any request and leave the settings as they were, so the user can
// fix the folder and start again from the same state.
TEST(ClientBootstrap, RefusesATargetItCannotUse) {
  const struct {
    const char* name;
    void (*make)(const fs::path& target, const fs::path& elsewhere);
    std::string error;
  } kCases[] = {
      {"a file", [](const fs::path& target, const fs::path&) { write_file(target, "x"); },
       kExists},
      {"a link to a folder with a client",
       [](const fs::path& target, const fs::path& elsewhere) {
         // The folder behind the link is a complete client, so the link itself is the only ground
         // for refusing it.
         make_game_folder(elsewhere, "");
         fs::create_directory_symlink(elsewhere, target);
       },
       kExists},
      {"a folder without a client",
       [](const fs::path& target, const fs::path&) { write_file(target / "readme.txt", "x"); },
       "Папка игры есть, но в ней нет cstrike.exe и cstrike/config.cfg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bootstrap bootstrap;
    c.make(bootstrap.data / "gamefiles", bootstrap.temp.path() / "elsewhere");
    const auto before = bootstrap.settings();
    expect_error(bootstrap.run(), c.error);
    EXPECT_EQ(bootstrap.settings(), before);
    EXPECT_TRUE(bootstrap.server.requests().empty());
  }
}

// A client at the target together with a stored receipt means the move was done but the settings
// were not. The run checks the listed files against their digests and then finishes from the
// receipt alone, without a download.
TEST(ClientBootstrap, AStoredReceiptFinishesAnInterruptedInstall) {
  const fs::path relative = "cstrike/config.cfg";
  const struct {
    const char* name;
    std::string receipt;  // "{DIGEST}" stands for config.cfg's digest
    // Rewrites config.cfg after its digest went into the receipt. In the row whose receipt lists
    // no files this changes nothing, since only listed files are compared.
    bool change_file;
    std::string error;
  } kCases[] = {
      {"matching files", R"({"branch":"beta","version":"1.0.0","files":{"cstrike/config.cfg":"{DIGEST}"}})",
       false, ""},
      {"an extra member, another order",
       R"({"files":{"cstrike/config.cfg":"{DIGEST}"},"notes":1,"version":"1.0.0","branch":"beta"})",
       false, ""},
      {"the array form", R"(["beta","1.0.0",{"cstrike/config.cfg":"{DIGEST}"}])", false, ""},
      {"no files at all", R"({"branch":"beta","version":"1.0.0","files":{}})", true, ""},
      {"a file changed since", R"({"branch":"beta","version":"1.0.0","files":{"cstrike/config.cfg":"{DIGEST}"}})",
       true, "Установленный клиент не совпадает с официальным архивом"},
      {"empty object", "{}", false, "Манифест содержит некорректные настройки пресета"},
      {"a member twice", R"({"branch":"a","branch":"b","version":"1","files":{}})", false,
       "Манифест содержит некорректные настройки пресета"},
      {"a digest not a text", R"({"branch":"a","version":"1","files":{"x":1}})", false,
       "Манифест содержит некорректные настройки пресета"},
      {"text after the value", R"({"branch":"a","version":"1","files":{}} x)", false,
       "Манифест содержит некорректные настройки пресета"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bootstrap bootstrap;
    const fs::path target = make_game_folder(bootstrap.data / "gamefiles", "exec a.cfg\n");
    std::string receipt = c.receipt;
    if (const auto at = receipt.find("{DIGEST}"); at != std::string::npos) {
      // The placeholder is 8 characters long. Rows without it, such as "{}", go in unchanged.
      receipt.replace(at, 8, sha256_text("exec a.cfg\n"));
    }
    ASSERT_TRUE(write_setting(bootstrap.db, "preset_bootstrap_receipt", receipt));
    // The new text is as long as the old one, 11 bytes, so a comparison of sizes would miss the
    // change and only the digest reveals it.
    if (c.change_file) write_file(target / relative, "exec b.cfg\n");
    const auto before = bootstrap.settings();
    const auto result = bootstrap.run();
    EXPECT_TRUE(bootstrap.server.requests().empty());
    if (!c.error.empty()) {
      expect_error(result, c.error);
      // A refused receipt is kept, not dropped, so a later start meets the same refusal instead of
      // adopting the folder as if nothing had been pending.
      EXPECT_EQ(bootstrap.settings(), before);
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    // The run asked for "stable" by default; "beta" can only come from the receipt, which records
    // what was really unpacked.
    EXPECT_EQ(result->installed_branch, "beta");
    EXPECT_EQ(bootstrap.setting("game_path"), target.string());
    EXPECT_EQ(bootstrap.setting("preset_bootstrap_receipt"), std::nullopt);
    auto baseline = read_client_baseline(bootstrap.db, fs::canonical(target));
    ASSERT_TRUE(baseline && *baseline);
    EXPECT_EQ((*baseline)->branch, "beta");
  }
}

TEST(ClientBootstrap, AFailedFreshInstallLeavesTheTargetAndNothingElse) {
  {
    SCOPED_TRACE("neither branch published");
    // With "nightly" asked for and only "beta" published, neither the wanted branch nor the
    // fallback exists. Another published branch is not taken in their place.
    Bootstrap bootstrap({"beta"});
    expect_error(bootstrap.run("nightly"), "Запрошенная и стабильная ветки клиента недоступны");
  }
  {
    SCOPED_TRACE("the target appears during the download");
    Bootstrap bootstrap;
    const fs::path target = bootstrap.data / "gamefiles";
    const auto result = bootstrap.run("stable", [&](std::uint64_t, std::uint64_t) {
      // The callback may be called many times; creating folders that already exist is no error, so
      // the repeats do no harm.
      fs::create_directories(target / "mine");
    });
    expect_error(result, kSaveError);
    // The snapshot marks a folder with "/". The foreign folder must survive untouched, with no
    // client file mixed into it.
    EXPECT_EQ(snapshot_tree(target), (std::map<std::string, std::string>{{"mine", "/"}}));
    EXPECT_EQ(bootstrap.setting("preset_bootstrap_receipt"), std::nullopt);
    EXPECT_TRUE(bootstrap.leftovers(bootstrap.data).empty());
  }
  {
    SCOPED_TRACE("an archive that fails its check");
    Bootstrap bootstrap;
    FileServerBehaviour behaviour;
    behaviour.files = served_files({"stable"}, "valve/missing.txt");
    FileServerPeer server(behaviour);
    // Points the run at the second server, whose release is built to fail its check. It is
    // declared after the fixture but outlives the run.
    bootstrap.places.update_origin = server.url("");
    expect_error(bootstrap.run(), "Некорректный манифест обновлений");
    // Asks about the name itself without following a link, so even a dangling link at the target
    // would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(bootstrap.data / "gamefiles")));
    EXPECT_TRUE(bootstrap.leftovers(bootstrap.data).empty());
    EXPECT_EQ(bootstrap.setting("preset_bootstrap_receipt"), std::nullopt);
  }
}

// Every file and folder of the client is on disk before its receipt is stored and it is moved, so
// a power cut cannot leave a short file that fails the receipt at every later start.
TEST(ClientBootstrap, TheUnpackedClientReachesTheDiskBeforeItIsMovedIntoPlace) {
  Bootstrap bootstrap;
  const WatchedFileCalls calls(RenameHazard::None);
  const auto result = bootstrap.run();
  ASSERT_TRUE(result) << result.error().message;
  // A file several folders deep shows that the flush check covered nested folders, not just the
  // top of the client.
  EXPECT_EQ(read_file(bootstrap.data / "gamefiles/valve/docs/en/readme.txt"), "hello");
  EXPECT_EQ(WatchedFileCalls::unflushed(), std::vector<fs::path>{});
}

// A rename that fails leaves no target and the receipt of a client that is not there, so the
// next run installs afresh; an empty folder that appears at the target just before the rename is
// not replaced, as a plain rename would.
TEST(ClientBootstrap, TheMoveIntoPlaceNeverReplacesAndAFailedOneIsRunAgainInFull) {
  for (const RenameHazard hazard : {RenameHazard::Fails, RenameHazard::EmptyTargetAppears}) {
    SCOPED_TRACE(hazard == RenameHazard::Fails ? "the rename fails" : "an empty target appears");
    Bootstrap bootstrap;
    const fs::path target = bootstrap.data / "gamefiles";
    {
      // The inner scope puts the real file calls back before the checks and the second run, so the
      // retry meets no hazard.
      const WatchedFileCalls calls(hazard);
      expect_error(bootstrap.run(), kSaveError);
    }
    // The receipt is stored before the move and the baseline only after it, so a failed move
    // leaves the first without the second.
    EXPECT_NE(bootstrap.setting("preset_bootstrap_receipt"), std::nullopt);
    EXPECT_EQ(bootstrap.setting("official_client_baseline"), std::nullopt);
    EXPECT_TRUE(bootstrap.leftovers(bootstrap.data).empty());
    if (hazard == RenameHazard::EmptyTargetAppears) {
      EXPECT_TRUE(fs::is_empty(target));
      // The retry is tried only after the plain failure. Here a folder without a client now
      // occupies the target, which a new run would refuse.
      continue;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    // Counted before the retry: more requests afterwards prove that the client was downloaded
    // again rather than finished from the leftover receipt.
    const std::size_t requests = bootstrap.server.requests().size();
    expect_installed(bootstrap, target, bootstrap.run(), "stable");
    EXPECT_GT(bootstrap.server.requests().size(), requests);
  }
}

// The name must begin with ".client-" and have at most 80 characters: 8 for the prefix plus 72 is
// removed, plus 73 stays. An empty ending counts as well.
TEST(RemoveStaleClientTemps, RemovesOnlyFoldersWithTheNameOfOne) {
  TempFolder temp;
  const fs::path parent = temp.path();
  const std::string longest = ".client-" + std::string(72, 'x');
  const std::string too_long = ".client-" + std::string(73, 'x');
  for (const std::string& folder : {std::string(".client-"), std::string(".client-abc"), longest,
                                    too_long, std::string("client-abc")}) {
    // Each folder holds a file, so removal has to be recursive; removing only empty folders would
    // fail here.
    write_file(parent / folder / "file", "x");
  }
  write_file(parent / ".client-file", "x");
  fs::create_directories(parent / "elsewhere");
  // A plain file and a link with fitting names must both stay, and so must the folder the link
  // leads to.
  fs::create_directory_symlink(parent / "elsewhere", parent / ".client-link");
  ASSERT_TRUE(remove_stale_client_temps(parent));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(parent)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{too_long, "client-abc", ".client-file", "elsewhere",
                                         ".client-link"}));
  // A parent that does not exist has nothing to clean, which is success and not an error.
  EXPECT_TRUE(remove_stale_client_temps(parent / "missing"));
}

// The files are given as b, a and must be written as a, b, so equal receipts give equal text.
// Reading that text back must return the same files.
TEST(BootstrapReceipt, IsWrittenCompactWithItsFilesInKeyOrder) {
  const ClientBootstrapReceipt receipt{"stable", "1.0.0", {{"b", "2"}, {"a", "1"}}};
  const std::string text = serialize_bootstrap_receipt(receipt);
  EXPECT_EQ(text, R"({"branch":"stable","version":"1.0.0","files":{"a":"1","b":"2"}})");
  const auto read = parse_bootstrap_receipt(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->files, receipt.files);
}
