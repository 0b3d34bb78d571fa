/*
 * Tests installing and removing catalog mods from end to end: an archive is built in memory,
 * served by a local file server, downloaded into the cache, checked and installed into a temporary
 * game folder. The Catalog fixture holds the launcher state, the game folder and the progress
 * events of the latest install. Tests then compare the game's files, the cache, the registry value
 * and the database with what is expected. The remaining tests cover address building, progress
 * arithmetic and cache lookups.
 */
#include "core/mods/catalog_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <variant>

#include "core/mods/full_restore.h"
#include "core/store/app_state.h"
#include "platform/digest.h"
#include "platform/registry.h"
#include "tests/peers/file_server_peer.h"
#include "tests/support/zip_builder.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Both ids are 26 characters from the alphabet that is_catalog_file_id accepts, so an install is
// not refused for its id.
constexpr std::string_view kOwner = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr std::string_view kOther = "01BX5ZZKBKACTAV9WEVGEMMVRZ";
constexpr std::string_view kHdKey = "Software\\Valve\\Half-Life\\Settings";

// sha256_file works on a path, so the bytes go through a temporary file that is gone when this
// returns.
std::string sha256_of(const std::string& bytes) {
  TempFolder folder;
  write_file(folder.path() / "f", bytes);
  return *sha256_file(folder.path() / "f");
}

struct CatalogArchiveBytes {
  std::string bytes;
  std::string sha256;
};

// The digest is taken from the finished bytes, so even an archive crafted to be refused passes the
// checksum and reaches the later checks.
CatalogArchiveBytes archive_of(const std::vector<CraftedZipEntry>& entries) {
  std::string bytes = build_zip(entries);
  return {bytes, sha256_of(bytes)};
}

// Members are initialised in the order they are declared: the folder must come first, since state
// and game are built inside it. It is also destroyed last, after the state that uses it.
struct Catalog {
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path());
  fs::path game = make_game_folder(folder.path() / "game", "// stock config\n");
  std::vector<InstallProgress> events;

  // These two files show the two ways a mod touches the game: userconfig.cfg gains a line, and
  // hit.wav is replaced.
  Catalog() {
    write_file(game / "cstrike/userconfig.cfg", "// mine\n");
    write_file(game / "cstrike/sound/hit.wav", "stock hit");
  }

  CatalogInstallRequest request(std::string_view owner, const std::string& url,
                                const CatalogArchiveBytes& archive) {
    return {game.string(), std::string(owner), url, archive.sha256, archive.bytes.size(),
            ArchivePart::Whole};
  }
  // The events are cleared first, so they describe the latest install alone.
  Result<CatalogInstallResult> install(const CatalogInstallRequest& r) {
    events.clear();
    return install_catalog_file(*state, r, [&](const InstallProgress& p) { events.push_back(p); });
  }
  // Served by a file server of its own, at one path.
  Result<CatalogInstallResult> install_served(std::string_view owner,
                                              const CatalogArchiveBytes& archive) {
    // The server lives until install has returned, which covers the whole download.
    FileServerPeer server(FileServerBehaviour{.file = archive.bytes});
    return install(request(owner, server.url("/files/mod.zip"), archive));
  }
  Result<void> uninstall(std::string_view owner, const std::optional<std::string>& sha = {}) {
    return uninstall_catalog_file(*state, game.string(), owner, sha);
  }
  // The launcher looks for processes under proc_root, so two files laid out like a Linux /proc
  // entry are enough to make the game look running.
  void game_runs() {
    write_file(state->environment.proc_root / "4242" / "comm", "cstrike.exe\n");
    write_file(state->environment.proc_root / "4242" / "stat", "4242 (cstrike.exe) S 1 4242 0");
  }
  fs::path cached(std::string_view sha256) {
    return state->downloads_dir / "mods" / (std::string(sha256) + ".zip");
  }
  // An empty optional means the value is not in the registry, which differs from a stored 0.
  std::optional<RegistryData> hdmodels() {
    return query_registry_value(state->environment.registry_file, kHdKey, "hdmodels").data;
  }
  // The lock is released on return, so this must not be called while the test itself still holds a
  // guard.
  std::vector<std::string> installed() {
    auto guard = lock_database(*state);
    return *read_installed_mods(guard->db());
  }
};

// The regular files only: a removed mod may leave its empty folders, which the game never sees.
std::map<std::string, std::string> game_files(const fs::path& game) {
  // snapshot_tree marks a folder with the content "/", and those entries are dropped here.
  auto files = snapshot_tree(game);
  std::erase_if(files, [](const auto& entry) { return entry.second == "/"; });
  return files;
}

std::vector<unsigned> percents(const std::vector<InstallProgress>& events) {
  std::vector<unsigned> values;
  for (const InstallProgress& event : events) values.push_back(event.percent);
  return values;
}

}  // namespace

TEST(CatalogCommands, InstallsFromTheFileServerWithRisingProgressThenRemovesAndRestores) {
  Catalog c;
  const auto stock = game_files(c.game);
  const auto first = archive_of({zip_file("cstrike/config.cfg", "mod config"),
                                 zip_file("cstrike/sound/hit.wav", std::string(5000, 'h')),
                                 zip_file("cstrike/models/player/vip/vip.mdl", "model")});
  auto installed = c.install_served(kOwner, first);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(nlohmann::ordered_json(*installed).dump(), R"({"files":3,"playerModels":true})");

  // 2 first, then the download's rising share up to 80, then 86 and 100, each with its label.
  ASSERT_GE(c.events.size(), 4u);
  const auto values = percents(c.events);
  EXPECT_EQ(values.front(), 2u);
  EXPECT_EQ(c.events.front().label, "Подготовка загрузки");
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  // Sorted and without equal neighbours means strictly rising: no percentage is sent twice.
  EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end());
  // The bounds skip the first event and the last two, leaving those of the download. Writing i + 2
  // < size avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 2 < c.events.size(); ++i) {
    EXPECT_EQ(c.events[i].label, "Скачивание архива");
    EXPECT_GE(values[i], 3u);
    EXPECT_LE(values[i], 80u);
  }
  EXPECT_EQ(values[values.size() - 3], 80u);
  EXPECT_EQ(c.events[c.events.size() - 2].label, "Резервная копия и установка файлов");
  EXPECT_EQ(values[values.size() - 2], 86u);
  EXPECT_EQ(c.events.back().label, "Готово");
  EXPECT_EQ(values.back(), 100u);
  EXPECT_EQ(nlohmann::ordered_json(c.events.front()).dump(),
            R"({"percent":2,"label":"Подготовка загрузки"})");

  EXPECT_EQ(read_file(c.cached(first.sha256)), first.bytes);
  // The archive holds a model under models/player, so the install reports player models and sets
  // hdmodels to 0.
  EXPECT_EQ(c.hdmodels(), RegistryData(std::uint32_t{0}));
  // The mod's config.cfg takes effect through a separate file named after the owner, which this
  // appended line runs. The user's own line above it is kept.
  EXPECT_EQ(read_file(c.game / "cstrike/userconfig.cfg"),
            "// mine\nexec \"configs/customconfig_" + std::string(kOwner) +
                ".cfg\" // orvanix:mod-config\n");

  // A second mod over the first; then the first removed from under it, its archive with it.
  const auto second = archive_of({zip_file("cstrike/sound/hit.wav", "second hit")});
  installed = c.install_served(kOther, second);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_FALSE(installed->player_models);
  EXPECT_EQ(c.installed(), (std::vector<std::string>{std::string(kOwner), std::string(kOther)}));
  // The cache file is named by the lower-case digest, so an upper-case one has to be folded before
  // the file is found.
  std::string upper_sha = first.sha256;
  for (char& ch : upper_sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(c.uninstall(kOwner, upper_sha));
  EXPECT_FALSE(fs::exists(c.cached(first.sha256)));
  EXPECT_TRUE(fs::exists(c.cached(second.sha256)));
  // The second mod lies on top for this path, so removing the first must not bring back the stock
  // sound or the first mod's version.
  EXPECT_EQ(read_file(c.game / "cstrike/sound/hit.wav"), "second hit");
  EXPECT_EQ(read_file(c.game / "cstrike/userconfig.cfg"), "// mine\n");
  // No player model is left: HD models as they were before, which was no value at all.
  EXPECT_EQ(c.hdmodels(), std::nullopt);
  EXPECT_EQ(c.installed(), std::vector<std::string>{std::string(kOther)});

  // The full restore takes the folder back to its original bytes.
  {
    // The guard has a scope of its own because installed() below locks the database again.
    auto guard = lock_database(*c.state);
    const auto restored = restore_game_folder(guard->db(), fixed_clock(), c.game,
                                              c.state->backup_dir, ProcessState::NotRunning);
    ASSERT_TRUE(restored) << restored.error().message;
  }
  // This compares every file byte for byte, including userconfig.cfg, with the state before the
  // first install.
  EXPECT_EQ(game_files(c.game), stock);
  EXPECT_TRUE(c.installed().empty());
}

TEST(CatalogCommands, RefusalsOfTheInstall) {
  const auto good = archive_of({zip_file("cstrike/sound/x.wav", "x")});
  const auto encrypted = archive_of({[] {
    CraftedZipEntry entry = zip_file("cstrike/sound/x.wav", "x");
    // Bit 0 of the flags marks a ZIP entry as encrypted; the content itself stays plain.
    entry.flags = 1;
    return entry;
  }()});
  const auto system_config = archive_of({zip_file("cstrike/autoexec.cfg", "x")});
  // Each case starts from an empty cache. Where archive_cached is true, the refusal therefore came
  // after the download, and the file stays since the archive itself was not at fault.
  const struct {
    const char* name;
    std::string owner;
    CatalogArchiveBytes archive;
    std::string announced_sha;  // empty: the archive's own
    bool game_runs;
    bool preset_mod;
    std::string error;
    bool archive_cached;  // kept for a later try; a refused archive leaves the cache
  } kCases[] = {
      {"game running", std::string(kOwner), good, "", true, false,
       "Игра запущена. Закройте CS 1.6 перед установкой мода.", true},
      {"bad id", "01arz3ndektsv4rrffq69g5fav", good, "", false, false,
       "Некорректный идентификатор файла", true},
      {"digest mismatch", std::string(kOwner), good, std::string(64, 'a'), false, false,
       "Контрольная сумма файла не совпала", false},
      {"encrypted archive", std::string(kOwner), encrypted, "", false, false,
       "Зашифрованные ZIP-архивы не принимаются.", false},
      {"system config", std::string(kOwner), system_config, "", false, false,
       "Мод не может заменить системную конфигурацию игры", false},
      {"a preset's mandatory mod", std::string(kOwner), good, "", false, true,
       "Это обязательный мод пресета. Его нельзя изменить отдельно.", true},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    Catalog c;
    const auto before = game_files(c.game);
    if (k.game_runs) c.game_runs();
    if (k.preset_mod) {
      // The preset is made active and the mod listed in it. The guard ends with this block, before
      // the install needs the database.
      auto guard = lock_database(*c.state);
      ASSERT_TRUE(write_setting(guard->db(), "runtime_preset", "summer"));
      Statement item(guard->db(), "INSERT INTO preset_items (preset, owner) VALUES ('summer', ?1)");
      ASSERT_TRUE(item.bind_text(1, k.owner));
      ASSERT_EQ(item.step(), Statement::Step::Done);
    }
    FileServerPeer server(FileServerBehaviour{.file = k.archive.bytes});
    CatalogInstallRequest r = c.request(k.owner, server.url("/files/mod.zip"), k.archive);
    // Only the digest is replaced and the size stays right, so the check gets as far as comparing
    // digests. The cache is then searched under the announced digest.
    if (!k.announced_sha.empty()) r.sha256 = k.announced_sha;
    expect_error(c.install(r), k.error);
    EXPECT_EQ(game_files(c.game), before);
    EXPECT_TRUE(c.installed().empty());
    EXPECT_EQ(fs::exists(c.cached(r.sha256)), k.archive_cached);
  }
}

TEST(CatalogCommands, TheDownloadAddressComesFromTheFileUrlAndTheSiteOrigin) {
  // A path starting with / is put after the site's origin, and a full http or https address is
  // kept as it is. The scheme is compared with case, so HTTPS is refused, as are other schemes and
  // relative paths.
  const struct {
    const char* file_url;
    std::string url;  // empty: refused
  } kCases[] = {
      {"/files/a.zip", "https://orvanix.net/files/a.zip"},
      {"http://127.0.0.1:9/a.zip", "http://127.0.0.1:9/a.zip"},
      {"https://cdn.orvanix.net/a.zip", "https://cdn.orvanix.net/a.zip"},
      {"HTTPS://cdn.orvanix.net/a.zip", ""},
      {"ftp://cdn.orvanix.net/a.zip", ""},
      {"files/a.zip", ""},
      {"https:/", ""},
      {"", ""},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.file_url);
    const auto url = catalog_download_url(k.file_url, "https://orvanix.net");
    if (k.url.empty()) {
      expect_error(url, "Некорректный адрес файла");
    } else {
      ASSERT_TRUE(url);
      EXPECT_EQ(*url, k.url);
    }
  }

  // The game folder is looked at first, and no event is sent before the address passes.
  Catalog c;
  // The request starts with several faults, and they are mended one by one in the order the
  // install checks them: folder, address, digest.
  CatalogInstallRequest r{"missing", std::string(kOwner), "", std::string(64, 'a'), 1,
                          ArchivePart::Whole};
  expect_error(c.install(r), "Папка игры не найдена");
  r.path = c.game.string();
  expect_error(c.install(r), "Некорректный адрес файла");
  // A digest that could not name a cache file is refused before anything is fetched.
  r.file_url = "/files/a.zip";
  // Three characters plus 61 make 64, so the length is right and the characters are what refuse
  // it. Used as a file name, it would lead out of the cache folder.
  r.sha256 = "../" + std::string(61, 'a');
  expect_error(c.install(r), "Размер ZIP-архива недопустим.");
  EXPECT_TRUE(c.events.empty());
}

TEST(CatalogCommands, DownloadProgressRisesFrom3To80) {
  // The expected values fit 2 + 78 * received / total, rounded down: 13 of 1000 gives 3, 500 gives
  // 41 and 1000 gives 80. Nothing is sent when the value has not risen, as for 0 or for 14 after
  // 13. A stated total wins over the catalog's size, which serves when none is stated; with no
  // size at all the value goes straight to 80.
  const struct {
    const char* name;
    std::uint64_t catalog_size;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    std::vector<std::optional<unsigned>> sent;
  } kCases[] = {
      {"known total", 5,
       {{0, 1000}, {13, 1000}, {14, 1000}, {500, 1000}, {1000, 1000}, {1000, 1000}},
       {std::nullopt, 3, std::nullopt, 41, 80, std::nullopt}},
      {"the catalog's size without a stated length", 1000, {{13, std::nullopt}}, {3}},
      {"no size at all", 0, {{1, std::nullopt}}, {80}},
      {"a product that would overflow",
       1000, {{std::numeric_limits<std::uint64_t>::max(), 2000}}, {80}},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    // One object serves all reports of a case because it remembers the percentage reached.
    DownloadPercent percent{k.catalog_size};
    for (std::size_t i = 0; i < k.reports.size(); ++i) {
      EXPECT_EQ(advance_download_percent(percent, k.reports[i].first, k.reports[i].second),
                k.sent[i])
          << i;
    }
  }
}

TEST(CatalogCommands, UninstallChecksTheDigestFirstAndDeletesOnlyInTheCache) {
  Catalog c;
  // Too short, too long, and the right length with a character that is not hexadecimal.
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g')}) {
    expect_error(c.uninstall(kOwner, bad), "Некорректная контрольная сумма архива");
  }
  // A bad game folder is looked at only after the digest.
  expect_error(uninstall_catalog_file(*c.state, "missing", kOwner, std::nullopt),
               "Папка игры не найдена");
  // No cache folder, then no cached file: the mod is removed all the same.
  const std::string sha(64, 'b');
  ASSERT_TRUE(c.uninstall(kOwner, sha));
  fs::create_directories(c.state->downloads_dir / "mods");
  ASSERT_TRUE(c.uninstall(kOwner, sha));
  // A cache folder that leads out of the downloads folder is never deleted from.
  const fs::path outside = c.folder.path() / "outside";
  write_file(outside / (sha + ".zip"), "keep");
  // fs::remove deletes a folder only when it is empty, as this one is, and the link needs the name
  // to be free.
  fs::remove(c.state->downloads_dir / "mods");
  fs::create_directory_symlink(outside, c.state->downloads_dir / "mods");
  ASSERT_TRUE(c.uninstall(kOwner, sha));
  // The file outside has exactly the name the cache would use, so it would be gone had the link
  // been followed.
  EXPECT_TRUE(fs::exists(outside / (sha + ".zip")));
}

TEST(CatalogCommands, CachedArchivesAreTheDigestsWithARegularFileInTheCache) {
  Catalog c;
  const std::string cached(64, 'c');
  const std::string folder_named(64, 'd');
  write_file(c.cached(cached), "zip");
  fs::create_directories(c.cached(folder_named));
  const std::string linked(64, 'e');
  write_file(c.folder.path() / "elsewhere.zip", "zip");
  fs::create_symlink(c.folder.path() / "elsewhere.zip", c.cached(linked));
  // The order of the request and its duplicates are kept. A folder with the right name does not
  // count, but a link to a regular file does. The last entry is 64 characters long and is left
  // out, as are the short one and the digest without a file.
  EXPECT_EQ(cached_archives(c.state->downloads_dir,
                            {"short", cached, cached, folder_named, linked, std::string(64, 'f'),
                             "../" + cached.substr(3)}),
            (std::vector<std::string>{cached, cached, linked}));
}
