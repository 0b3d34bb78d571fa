/*
 * Tests the preset downloads against a local file server: manifests, mod archives with their
 * cache, wallpapers and single images, then the stored defaults and the cleanup of a declined
 * preset. Site serves a fixed map of paths and records the requests, so the tests can tell a
 * cached answer from a fetched one and a refusal before the network from one after it. Pictures
 * are made with ImageMagick and the resulting WebP files are decoded with dwebp, so the conversion
 * is judged by outside tools. Both programs have to be installed for the wallpaper tests.
 */
#include "core/presets/preset_downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "core/formats/manifest_revision.h"
#include "core/presets/preset_common.h"
#include "tests/core/presets/preset_fixtures.h"
#include "tests/core/profiles/picture_tools.h"
#include "tests/peers/file_server_peer.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kSaveError[] = "Не удалось сохранить данные пресета";

// A picture ImageMagick makes from `source` ("xc:…", "pattern:…") in the format `format`.
std::string make_image(const TempFolder& folder, const std::string& size,
                       const std::string& source, const std::string& format,
                       std::vector<std::string> options = {}) {
  // A fresh name each time, so several pictures can be made in one folder.
  const fs::path file = folder.path() / ("made-" + uuid_v4());
  // ImageMagick works through its arguments in order: the size has to stand before the source it
  // applies to, the options after it and the output last.
  std::vector<std::string> arguments = {"-size", size, source};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // The prefix selects the encoder, which is needed because the file name has no extension to tell
  // it.
  arguments.push_back(format + ":" + file.string());
  run_convert(arguments);
  return read_file(file);
}

// A WebP file as dwebp decodes it: RGBA rows from the top.
struct WebpPixels {
  unsigned width = 0;
  unsigned height = 0;
  std::string rgba;
};

WebpPixels decode_with_dwebp(const fs::path& webp, const TempFolder& folder) {
  const fs::path pam = folder.path() / "decoded.pam";
  const ProgramRun run =
      run_program({"dwebp", webp.string(), "-pam", "-o", pam.string()}, std::chrono::seconds(60));
  EXPECT_TRUE(run.started && run.finished && run.exit_code == 0);
  const std::string bytes = read_file(pam);
  // A PAM file is a text header closed by "ENDHDR\n", then raw pixels. The search text is 7 bytes
  // long, hence end + 7 below. Without a header the result is 0 x 0 and the caller's size checks
  // fail.
  const std::size_t end = bytes.find("ENDHDR\n");
  if (end == std::string::npos) return {};
  std::istringstream header(bytes.substr(0, end));
  WebpPixels decoded;
  std::string word;
  while (header >> word) {
    if (word == "WIDTH") header >> decoded.width;
    if (word == "HEIGHT") header >> decoded.height;
  }
  decoded.rgba = bytes.substr(end + 7);
  return decoded;
}

std::string repeated_pixel(std::string pixel, std::size_t count) {
  std::string pixels;
  for (std::size_t i = 0; i < count; ++i) pixels += pixel;
  return pixels;
}

struct Site {
  FileServerPeer peer;
  // Has to stay below peer: the port is read from it during initialisation.
  std::string origin = "http://127.0.0.1:" + std::to_string(peer.port());

  explicit Site(std::map<std::string, std::string> files)
      : peer(FileServerBehaviour{.files = std::move(files)}) {}

  // Lists the requested paths with repeats kept, so a second download of the same file shows up.
  std::vector<std::string> paths() const {
    std::vector<std::string> paths;
    for (const RecordedRequest& request : peer.requests()) paths.push_back(request.path);
    return paths;
  }
};

TEST(FetchPresetManifest, FetchesByCodeAndRefusesWhatItCannotRead) {
  TempFolder data;
  const std::string manifest = sign_manifest(plain_manifest());
  // The byte 0xff cannot occur in UTF-8, so broken.json arrives completely and fails only when it
  // is read.
  Site site({{"/manifests/v1/presets/neon.json", manifest},
             {"/manifests/v1/presets/broken.json", "{\"a\":\"\xff\"}"}});
  auto text = fetch_preset_manifest(data.path() / "downloads", site.origin, "neon");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, manifest);
  EXPECT_EQ(read_file(data.path() / "downloads" / "presets" / "neon.json"), manifest);

  expect_error(fetch_preset_manifest(data.path() / "downloads", site.origin, "broken"),
               "Не удалось прочитать манифест пресета");
  expect_error(fetch_preset_manifest(data.path() / "downloads", site.origin, "Bad"),
               "Некорректный код пресета");
  // "Bad" is absent, so an invalid code is refused before any request, while "broken" had to be
  // fetched to be judged.
  EXPECT_EQ(site.paths(), (std::vector<std::string>{"/manifests/v1/presets/neon.json",
                                                    "/manifests/v1/presets/broken.json"}));
}

TEST(FetchPresetPackage, ReusesAVerifiedCacheAndFetchesEverythingElse) {
  TempFolder data;
  const std::string archive = "PK archive bytes";
  const std::string digest = sha256_hex(archive);
  const std::string other = "PK other archive";
  Json manifest = plain_manifest();
  manifest["items"] = {
      preset_item(kArchiveId, digest, archive.size(), "/files/a.zip"),
      preset_item("01BX5ZZKBKACTAV9WEVGEMMVRZ", sha256_hex(other), other.size(), "/files/b.zip"),
      // The same archive under a second owner: one file in the cache.
      preset_item("01BX5ZZKBKACTAV9WEVGEMMVS0", digest, archive.size(), "/files/a.zip"),
  };
  Site site({{"/manifests/v1/presets/neon.json", sign_manifest(manifest)},
             {"/files/a.zip", archive},
             {"/files/b.zip", other}});
  // The cases share this folder and run in order, each starting from the cache the one before it
  // left. Archives are stored under their digest, so a.zip and its second owner meet in one file.
  const fs::path downloads = data.path() / "downloads";
  const fs::path cached = downloads / "mods" / (digest + ".zip");
  const fs::path cached_other = downloads / "mods" / (sha256_hex(other) + ".zip");

  const struct {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> fetched;
  } kCases[] = {
      {"empty cache", [] {},
       {"/manifests/v1/presets/neon.json", "/files/a.zip", "/files/b.zip"}},
      {"both cached", [] {}, {"/manifests/v1/presets/neon.json"}},
      {"right size, other digest",
       [&] { write_file(cached, std::string(archive.size(), 'x')); },
       {"/manifests/v1/presets/neon.json", "/files/a.zip"}},
      {"a link in the archive's place",
       [&] {
         // The link leads to the right bytes, yet the archive is fetched again: matching content
         // is not enough, the cache entry has to be a regular file.
         fs::remove(cached_other);
         write_file(data.path() / "elsewhere.zip", other);
         fs::create_symlink(data.path() / "elsewhere.zip", cached_other);
       },
       {"/manifests/v1/presets/neon.json", "/files/b.zip"}},
      {"a folder in the archive's place",
       [&] {
         fs::remove(cached);
         fs::create_directories(cached);
       },
       {"/manifests/v1/presets/neon.json", "/files/a.zip"}},
  };
  // Number of requests already accounted for. Site records across all cases, so each one compares
  // just the part after it.
  std::size_t seen = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    auto package = fetch_preset_package(downloads, site.origin, "neon");
    if (c.name == std::string("a folder in the archive's place")) {
      // The downloader cannot rename over a folder: the failure is its own.
      ASSERT_FALSE(package);
      continue;
    }
    ASSERT_TRUE(package) << package.error().message;
    // One path per manifest item, in item order. The third item shares the first one's archive, so
    // its path repeats although a single file was fetched.
    EXPECT_EQ(package->archive_paths, (std::vector<fs::path>{cached, cached_other, cached}));
    EXPECT_EQ(read_file(cached), archive);
    EXPECT_FALSE(fs::is_symlink(cached_other));
    const auto paths = site.paths();
    EXPECT_EQ(std::vector<std::string>(paths.begin() + seen, paths.end()), c.fetched);
    seen = paths.size();
  }
}

TEST(FetchPresetPackage, AnEmptyPackageHasNoArchives) {
  TempFolder data;
  Site site({{"/manifests/v1/presets/neon.json", sign_manifest(plain_manifest())}});
  auto package = fetch_preset_package(data.path() / "downloads", site.origin, "neon");
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_TRUE(package->archive_paths.empty());
}

TEST(DownloadPresetArchives, RefusesALinkOnTheWay) {
  TempFolder data;
  TempFolder outside;
  fs::create_directories(data.path() / "preset-assets");
  fs::create_directory_symlink(outside.path(), data.path() / "preset-assets" / "neon");
  Site site(std::map<std::string, std::string>{});
  expect_error(download_preset_archives(data.path(), site.origin, "neon",
                                        {PresetItem{"mod", kArchiveId, {}, {}, std::string(64, 'a'),
                                                    10, {}, "/files/a.zip"}}),
               kSaveError);
  // The folder check comes before the download, so neither a write through the link nor a request
  // may have happened.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(site.paths().empty());
}

TEST(DownloadPresetAppearance, FitsEachWallpaperInto1200By800) {
  TempFolder work;
  // A checkerboard, because resampling a single colour would leave it unchanged and go unnoticed.
  const std::string pattern = make_image(work, "1200x800", "pattern:checkerboard", "png");
  const struct {
    const char* name;
    std::string picture;
    // The expected size uses the smaller of 1200 / width and 800 / height, for growing as well as
    // shrinking. 1600 x 1200 gives 0.75 and 0.667, so the result is 1067 x 800 after rounding. 1 x
    // 10000 gives 0.08, which would make the width 0.08; it is held at 1.
    unsigned width, height;
    // Pixels that begin with a zero byte are built with an explicit length of 4, since a plain
    // literal would end at the zero.
    std::string pixel;  // every pixel, RGBA; empty: the source's own pixels
  } kCases[] = {
      {"600 x 400 grows", make_image(work, "600x400", "xc:rgb(200,100,50)", "png"), 1200, 800,
       "\xc8\x64\x32\xff"},
      {"2400 x 800 shrinks", make_image(work, "2400x800", "xc:rgb(0,128,255)", "bmp3"), 1200, 400,
       std::string("\x00\x80\xff\xff", 4)},
      {"1200 x 800 unchanged", pattern, 1200, 800, ""},
      // Black survives JPEG's colour conversion exactly.
      {"jpeg", make_image(work, "1600x1200", "xc:black", "jpeg"), 1067, 800,
       std::string("\x00\x00\x00\xff", 4)},
      {"1 x 10000", make_image(work, "1x10000", "xc:rgb(9,8,7)", "webp",
                               {"-define", "webp:lossless=true"}),
       1, 800, "\x09\x08\x07\xff"},
      {"grey", make_image(work, "300x200", "xc:rgb(77,77,77)", "png", {"-type", "Grayscale"}),
       1200, 800, "\x4d\x4d\x4d\xff"},
      {"grey with alpha",
       make_image(work, "300x200", "xc:rgba(77,77,77,0.5)", "png", {"-type", "GrayscaleAlpha"}),
       1200, 800, "\x4d\x4d\x4d\x80"},
  };
  write_file(work.path() / "pattern.png", pattern);
  const std::string pattern_rgb = decode_with_imagemagick(work.path() / "pattern.png").rgb;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    Site site({{"/img/w.pic", c.picture}});
    PresetManifest manifest;
    manifest.wallpaper_urls = {{"/img/w.pic"}};
    auto done = download_preset_appearance(data.path(), site.origin, "neon", manifest);
    ASSERT_TRUE(done) << done.error().message;
    const fs::path wallpaper = preset_wallpaper_path(data.path(), "neon", 0);
    const WebpPixels decoded = decode_with_dwebp(wallpaper, work);
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    if (c.pixel.empty()) {
      std::string rgb;
      // The reference has three bytes per pixel and the decoded rows four, so every fourth byte,
      // the alpha, is left out.
      for (std::size_t i = 0; i < decoded.rgba.size(); i += 4) rgb += decoded.rgba.substr(i, 3);
      EXPECT_TRUE(rgb == pattern_rgb) << "the pattern was resampled";
    } else {
      // EXPECT_TRUE on the comparison keeps a failure readable: EXPECT_EQ would print up to 1200 x
      // 800 x 4 = 3,840,000 bytes.
      EXPECT_TRUE(decoded.rgba == repeated_pixel(c.pixel, std::size_t(c.width) * c.height));
    }
    // The downloaded original is a working file and has to be gone once the WebP exists.
    EXPECT_FALSE(fs::exists(preset_assets_path(data.path(), "neon") / "source-wallpaper-0"));
  }
}

TEST(DownloadPresetAppearance, RefusesWhatCannotBecomeAWallpaper) {
  TempFolder work;
  const struct {
    const char* name;
    // The broken PNG is cut at 40 bytes. Signature and IHDR chunk take 8 + 25 = 33, so the header
    // is whole but the next chunk stops within its first 8 bytes. The two cases differ in their
    // error: one picture has an unsupported depth, the other cannot be read.
    std::string picture;
    std::string error;
  } kCases[] = {
      {"16-bit PNG", make_image(work, "4x4", "xc:rgb(1,2,3)", "png48"), kSaveError},
      {"broken PNG", make_image(work, "4x4", "xc:red", "png").substr(0, 40),
       "Не удалось прочитать картинку"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    Site site({{"/img/w.png", c.picture}});
    PresetManifest manifest;
    manifest.wallpaper_urls = {{"/img/w.png"}};
    expect_error(download_preset_appearance(data.path(), site.origin, "neon", manifest), c.error);
    EXPECT_FALSE(fs::exists(preset_wallpaper_path(data.path(), "neon", 0)));
  }
}

TEST(DownloadPresetAppearance, TakesEachSlotFromItsListAndClearsAnEmptySlot) {
  TempFolder work;
  TempFolder data;
  const std::string red = make_image(work, "1200x800", "xc:red", "png");
  const std::string blue = make_image(work, "1200x800", "xc:blue", "png");
  // Red and blue tell the two lists apart in the finished wallpaper, as the paths do in the
  // request log.
  Site site({{"/img/asset.png", red}, {"/img/url-0.png", blue}, {"/img/url-1.png", blue}});
  // An earlier wallpaper of slot 1 goes when the manifest has none for it.
  write_file(preset_wallpaper_path(data.path(), "neon", 1), "old");

  PresetManifest manifest;
  manifest.wallpapers = {{Asset{"/img/asset.png", sha256_hex(red), red.size()}}};
  manifest.wallpaper_urls = {{"/img/url-0.png"}};
  ASSERT_TRUE(download_preset_appearance(data.path(), site.origin, "neon", manifest));
  // Slot 0 has an entry in both lists; the one in wallpapers wins and the URL is not even
  // requested.
  EXPECT_EQ(site.paths(), (std::vector<std::string>{"/img/asset.png"}));
  EXPECT_FALSE(fs::exists(preset_wallpaper_path(data.path(), "neon", 1)));
  EXPECT_EQ(decode_with_dwebp(preset_wallpaper_path(data.path(), "neon", 0), work).rgba.substr(0, 4),
            std::string("\xff\x00\x00\xff", 4));

  // A null entry of wallpapers leaves the slot to wallpaper_urls.
  manifest.wallpapers = {{std::nullopt, std::nullopt}};
  // The position in the list is the slot number, so url-1.png fills slot 1. Slot 0 is null in both
  // lists, and its wallpaper from the first download is removed.
  manifest.wallpaper_urls = {{std::nullopt, "/img/url-1.png"}};
  ASSERT_TRUE(download_preset_appearance(data.path(), site.origin, "neon", manifest));
  EXPECT_EQ(site.paths().back(), "/img/url-1.png");
  EXPECT_FALSE(fs::exists(preset_wallpaper_path(data.path(), "neon", 0)));
  EXPECT_TRUE(fs::exists(preset_wallpaper_path(data.path(), "neon", 1)));
}

TEST(DownloadPresetAppearance, ALinkAtTheWallpaperFolderIsRefusedBeforeAnyRequest) {
  TempFolder data;
  TempFolder outside;
  fs::create_directory_symlink(outside.path(), data.path() / "preset_wallpapers");
  Site site(std::map<std::string, std::string>{{"/img/w.png", "x"}});
  PresetManifest manifest;
  manifest.wallpaper_urls = {{"/img/w.png"}};
  expect_error(download_preset_appearance(data.path(), site.origin, "neon", manifest),
               kSaveError);
  EXPECT_TRUE(site.paths().empty());
}

TEST(DownloadPresetImage, HoldsTheDeclaredSize) {
  // The asset declares 1000 bytes and no digest, so the size alone decides. The declared size also
  // serves as the download limit: 1001 bytes fail as too large, while 999 bytes arrive and then
  // fail the comparison.
  const struct {
    const char* name;
    std::size_t served;
    std::string error;
  } kCases[] = {
      {"exact", 1000, ""},
      {"one byte short", 999, "Размер изображения пресета не совпал"},
      {"one byte over", 1001, "Файл больше допустимого размера"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    Site site({{"/img/icon.ico", std::string(c.served, 'i')}});
    auto bytes = download_preset_image(data.path(), site.origin, "neon", "launcher.ico",
                                       Asset{"/img/icon.ico", std::nullopt, 1000});
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << bytes.error().message;
      EXPECT_EQ(*bytes, std::string(1000, 'i'));
    } else {
      expect_error(bytes, c.error);
    }
  }
}

TEST(WritePresetDefaults, LeavesAnEqualCopyAlone) {
  TempFolder data;
  Connection db = open_store(data);
  ASSERT_TRUE(write_preset_defaults(db, data.path(), "{\"a\":1}", "neon"));
  const fs::path copy = data.path() / "preset_defaults.json";
  struct stat before {};
  ASSERT_EQ(::stat(copy.c_str(), &before), 0);
  ASSERT_TRUE(write_preset_defaults(db, data.path(), "{\"a\":1}", "neon"));
  struct stat after {};
  ASSERT_EQ(::stat(copy.c_str(), &after), 0);
  // Replacing a file by renaming a new one over it changes the inode, so an equal number shows
  // that the second call did not rewrite the copy.
  EXPECT_EQ(before.st_ino, after.st_ino) << "rewritten";

  // New text replaces the copy, and the stored code changes along with it.
  ASSERT_TRUE(write_preset_defaults(db, data.path(), "{\"a\":2}", "mint"));
  EXPECT_EQ(read_file(copy), "{\"a\":2}");
  EXPECT_EQ(*read_setting(db, "preset_defaults_code"), "mint");
}

TEST(RunPresetCleanup, DeletesADeclinedPresetsFiles) {
  // Upper case in the manifest, lower case in the archive's file name: the cleanup has to convert
  // the digest to find the file.
  const std::string digest = std::string(64, 'C');
  const std::string lower = ascii_lower(digest);
  const struct {
    const char* name;
    std::optional<std::string> code;
    bool cleans;
  } kCases[] = {
      {"no code", std::nullopt, false},
      {"empty code", "", false},
      {"invalid code", "Bad", false},
      {"declined code", "neon", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    // The database lives in a folder of its own, so its writes do not show up in the snapshots of
    // data.
    TempFolder store;
    Connection db = open_store(store);
    if (c.code) {
      ASSERT_TRUE(write_setting(db, "preset_cleanup", *c.code));
    }
    ASSERT_TRUE(write_setting(db, "preset_defaults_code", "neon"));
    Json manifest = plain_manifest();
    // The second digest has 63 characters instead of 64. Such an item must not stop the cleanup of
    // the others.
    manifest["items"] = {preset_item(kArchiveId, digest), preset_item(kArchiveId, std::string(63, 'd'))};
    write_file(data.path() / "preset_defaults.json", manifest.dump());
    write_file(data.path() / "downloads" / "mods" / (lower + ".zip"), "zip");
    write_file(data.path() / "downloads" / "mods" / "kept.zip", "zip");
    write_file(data.path() / "downloads" / "presets" / "neon.json", "{}");
    const fs::path assets = preset_assets_path(data.path(), "neon");
    // Names the cleanup knows. It deletes by name and not by folder, so "extra" below survives and
    // keeps the asset folder in existence.
    for (const char* name : {"wallpaper-0.webp", "source-wallpaper-1", "client-background",
                             "launcher.ico", "archives/mods/x.zip"}) {
      write_file(assets / name, "x");
    }
    write_file(assets / "extra", "x");
    write_file(preset_wallpaper_path(data.path(), "neon", 0), "x");
    const auto before = snapshot_tree(data.path());

    ASSERT_TRUE(run_preset_cleanup(db, data.path()));
    if (!c.cleans) {
      EXPECT_EQ(snapshot_tree(data.path()), before);
      EXPECT_EQ(*read_setting(db, "preset_defaults_code"), "neon");
      continue;
    }
    EXPECT_FALSE(fs::exists(data.path() / "downloads" / "mods" / (lower + ".zip")));
    EXPECT_TRUE(fs::exists(data.path() / "downloads" / "mods" / "kept.zip"));
    EXPECT_FALSE(fs::exists(data.path() / "downloads" / "presets" / "neon.json"));
    EXPECT_FALSE(fs::exists(data.path() / "preset_defaults.json"));
    EXPECT_FALSE(fs::exists(data.path() / "preset_wallpapers" / "neon"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(assets)) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"extra"});
    EXPECT_EQ(*read_setting(db, "preset_defaults_code"), "");
    // Cleared at the end of a complete run, so the same preset is not cleaned up again.
    EXPECT_EQ(*read_setting(db, "preset_cleanup"), "");
  }
}

TEST(RunPresetCleanup, ALinkAtTheArchivesKeepsTheCleanupPending) {
  TempFolder data;
  TempFolder outside;
  write_file(outside.path() / "keep.zip", "zip");
  Connection db = open_store(data);
  ASSERT_TRUE(write_setting(db, "preset_cleanup", "neon"));
  fs::create_directories(preset_assets_path(data.path(), "neon"));
  // Deleting through this link would empty a folder outside the data folder. The cleanup has to
  // fail instead and keep its setting, so that a later run can try again.
  fs::create_directory_symlink(outside.path(), preset_assets_path(data.path(), "neon") / "archives");
  expect_error(run_preset_cleanup(db, data.path()), kSaveError);
  EXPECT_TRUE(fs::exists(outside.path() / "keep.zip"));
  EXPECT_EQ(*read_setting(db, "preset_cleanup"), "neon");
}

}  // namespace
