/*
 * Finds the game client a player already has, or downloads and installs one, and ends with the
 * folder and its branch. A game path that resolves is taken as it is; otherwise the managed folder
 * is installed, finished or adopted, depending on what stands at its place. A fresh install
 * unpacks into a temporary sibling folder, stores a receipt of file digests, renames the folder
 * into place and then records it. The receipt carries an install across a crash: a later start
 * that finds both folder and receipt goes straight to the recording step.
 */
#include "core/presets/client_bootstrap.h"

#include <array>
#include <set>
#include <system_error>
#include <utility>

#include "base/json_text.h"
#include "base/text.h"
#include "core/game_folder/folder_settings.h"
#include "core/game_folder/game_folder.h"
#include "core/presets/preset_common.h"
#include "core/game_folder/client_baseline.h"
#include "core/game_folder/client_paths.h"
#include "core/releases/release_manifests.h"
#include "platform/files.h"
#include "platform/random.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Shared by install_fresh, which names its folder with it, and remove_stale_client_temps, which
// deletes by it: a change in one place alone would leave old folders behind.
constexpr std::string_view kTempPrefix = ".client-";
// Counts the whole name, prefix included, and must stay above the length of the names
// install_fresh makes, or their leftovers would be skipped.
constexpr std::size_t kTempNameLimit = 80;
// parse_bootstrap_receipt reads the values by position, so this order and its indexes must change
// together.
constexpr std::array<std::string_view, 3> kReceiptMembers = {"branch", "version", "files"};

// The unpacking folder, removed with everything in it when the bootstrap ends; after the rename
// nothing is left at its name.
class TemporaryClientFolder {
 public:
  explicit TemporaryClientFolder(fs::path path) : path_(std::move(path)) {}
  // A copy would delete the folder when it went out of scope, while the unpacking still used it.
  TemporaryClientFolder(const TemporaryClientFolder&) = delete;
  TemporaryClientFolder& operator=(const TemporaryClientFolder&) = delete;
  ~TemporaryClientFolder() {
    // A destructor has nobody to report to; what could not be deleted here is tried again by
    // remove_stale_client_temps at the next install.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  fs::path path_;
};

// A plain folder, or nothing there: anything else (a file, a link standing for a junction) is
// no place to install into.
enum class TargetKind { Missing, Folder, Other };

TargetKind examine_target(const fs::path& target) {
  std::error_code error;
  // symlink_status does not follow links, so a link to a folder comes out as Other. The missing
  // case is tested before the error, because a library may set an error for a missing path too.
  const fs::file_status status = fs::symlink_status(target, error);
  if (status.type() == fs::file_type::not_found) return TargetKind::Missing;
  if (error) return TargetKind::Other;
  return fs::is_directory(status) ? TargetKind::Folder : TargetKind::Other;
}

// Writes nothing: the branch comes from what is already recorded for the folder.
Result<BootstrappedClient> adopt_folder(Connection& db, const fs::path& canonical) {
  auto installed = read_installed_client(db, canonical);
  if (!installed) return installed.error();
  return BootstrappedClient{canonical, installed->branch};
}

// Every file and folder of the unpacked client on disk before the receipt names it, so that a
// power cut cannot leave a short file that fails the receipt at every later start. A parent made
// with its own parents ("valve/a/b" for "valve/a/b/x") is named in its folder, and that folder in
// its own, up to the unpacking folder: each of them is flushed.
Result<void> flush_unpacked_folders(const fs::path& temp, const std::set<fs::path>& created) {
  std::set<fs::path> folders{temp};
  for (fs::path folder : created) {
    // The has_relative_path test ends the climb at a root, where parent_path returns the same path
    // again.
    for (; folder != temp && folder.has_relative_path(); folder = folder.parent_path()) {
      // A folder already in the set had its parents added on that earlier climb. After
      // "valve/a/b", the folder "valve/a/c" adds itself and stops at "valve/a".
      if (!folders.insert(folder).second) break;
    }
  }
  for (const fs::path& folder : folders) {
    if (!flush_folder(folder)) return preset_save_error();
  }
  return {};
}

// Manifest and archive are fetched before anything is made beside the target, so a failed download
// leaves that place untouched.
Result<BootstrappedClient> install_fresh(Connection& db, const ClientBootstrapPlaces& places,
                                         const fs::path& target, std::string_view wanted_branch,
                                         const ArchiveProgress& progress,
                                         const DownloadPause& pause) {
  auto releases = fetch_client_manifest(places.update_origin);
  if (!releases) return releases.error();
  const std::optional<ClientRelease> release = find_client_release(*releases, wanted_branch);
  if (!release) return client_branches_unavailable_error();
  auto download =
      download_client_archive(places.downloads_dir, places.update_origin, *release, progress, pause);
  if (!download) return download.error();

  const fs::path parent = target.parent_path();
  // A bare relative name has no parent, and a path ending in a separator has no file name; neither
  // gives a place for the sibling folder.
  if (parent.empty() || target.filename().empty() || !create_folders(parent)) {
    return preset_save_error();
  }
  if (auto removed = remove_stale_client_temps(parent); !removed) return removed.error();
  // Beside the target rather than in a system temporary folder, so that the final step is a rename
  // within one parent and not a copy between volumes.
  const fs::path temp = parent / (std::string(kTempPrefix) + uuid_v4());
  std::error_code error;
  // create_directory returns false without an error when the folder already exists, hence both
  // tests: unpacking must start in a folder made here.
  if (!fs::create_directory(temp, error) || error) return preset_save_error();
  const TemporaryClientFolder temp_guard(temp);

  std::set<fs::path> created;
  auto files = verify_and_extract_client_archive(*release, download->file(), temp, created);
  if (!files) return files.error();
  if (auto layout = check_game_folder_layout(temp); !layout) return layout.error();
  if (auto flushed = flush_unpacked_folders(temp, created); !flushed) return flushed.error();
  // The download may have taken long, so the target is looked at again before the receipt is
  // written; the rename below still guards the moment after this check.
  if (examine_target(target) != TargetKind::Missing) return preset_save_error();

  ClientBootstrapReceipt receipt{release->code, release->version, std::move(*files)};
  // Stored before the rename: after a crash between the two the target is still missing and the
  // install starts over, while after a crash past the rename the receipt is there to check the
  // folder against. In the reverse order a crash could leave an installed folder with no receipt.
  if (auto stored =
          write_setting(db, "preset_bootstrap_receipt", serialize_bootstrap_receipt(receipt));
      !stored) {
    return stored.error();
  }
  // Never over a folder that appeared meanwhile, empty or not: a plain rename would replace an
  // empty one.
  if (rename_folder_without_replacing(temp, target) != FolderRenameStatus::Renamed) {
    return preset_save_error();
  }
  return record_bootstrapped_client(db, target, receipt, places.sandbox_game_dir);
}

}  // namespace

CoreError missing_client_files_error() {
  return CoreError{"Папка игры есть, но в ней нет cstrike.exe и cstrike/config.cfg"};
}

Result<BootstrappedClient> bootstrap_client(Connection& db, const ClientBootstrapPlaces& places,
                                            std::string_view wanted_branch,
                                            const ArchiveProgress& progress,
                                            const DownloadPause& pause) {
  auto game_path = read_game_path(db);
  if (!game_path) return game_path.error();
  if (!game_path->empty()) {
    // A stored path that no longer resolves is not an error here; the search goes on with the
    // managed folder.
    if (auto chosen = resolve_game_folder(*game_path, places.sandbox_game_dir)) {
      return adopt_folder(db, *chosen);
    }
  }
  auto managed = read_nonempty_setting(db, "managed_game_target");
  if (!managed) return managed.error();
  const fs::path target = *managed ? fs::path(**managed) : places.data_dir / "gamefiles";

  switch (examine_target(target)) {
    case TargetKind::Missing:
      return install_fresh(db, places, target, wanted_branch, progress, pause);
    case TargetKind::Other:
      return CoreError{
          "Папка gamefiles уже существует. Выберите установленный клиент в настройках."};
    case TargetKind::Folder: break;
  }
  auto stored_receipt = read_nonempty_setting(db, "preset_bootstrap_receipt");
  if (!stored_receipt) return stored_receipt.error();
  // An install got as far as its receipt but was not recorded: the files are checked and recorded
  // now, without another download.
  if (*stored_receipt) {
    auto receipt = parse_bootstrap_receipt(**stored_receipt);
    if (!receipt) return receipt.error();
    return record_bootstrapped_client(db, target, *receipt, places.sandbox_game_dir);
  }
  // With no receipt there are no digests to compare, so a folder that resolves as a game folder is
  // adopted on that alone.
  auto resolved = resolve_game_folder(target.string(), places.sandbox_game_dir);
  if (!resolved) return missing_client_files_error();
  if (!is_valid_utf8(target.string())) return preset_save_error();
  if (auto stored = store_game_path(db, target.string()); !stored) {
    return stored.error();
  }
  return adopt_folder(db, *resolved);
}

Result<BootstrappedClient> record_bootstrapped_client(Connection& db, const fs::path& target,
                                                      const ClientBootstrapReceipt& receipt,
                                                      const fs::path& sandbox_game_dir) {
  auto canonical = resolve_game_folder(target.string(), sandbox_game_dir);
  if (!canonical) return canonical.error();
  if (!is_valid_utf8(target.string())) return preset_save_error();
  SqlTransaction transaction(db);
  if (!transaction.is_open()) return preset_save_error();
  // Each file named in the receipt is read and hashed, and the first mismatch returns before the
  // commit. Files the receipt does not name are not looked at.
  for (const auto& [path, digest] : receipt.files) {
    // Checking must not create folders: a missing one is a failed check, not something to fill in.
    auto file = resolve_client_path(*canonical, path, CreateFolders::No);
    if (!file) return file.error();
    auto actual = sha256_file(*file);
    if (!actual) return actual.error();
    if (*actual != digest) {
      return CoreError{"Установленный клиент не совпадает с официальным архивом"};
    }
  }
  const ClientBaseline baseline{*canonical, receipt.version, receipt.branch, std::nullopt,
                                receipt.files};
  auto text = serialize_client_baseline(baseline);
  if (!text) return text.error();
  // Baseline, receipt and game path are written in one transaction, so a crash cannot leave the
  // receipt changed while the baseline or the path is not.
  for (const auto& [key, value] :
       {std::pair<std::string_view, std::string_view>{"official_client_baseline", *text},
        {"preset_bootstrap_receipt", ""}}) {
    if (auto written = write_setting(db, key, value); !written) return written.error();
  }
  if (auto written = store_game_path(db, target.native()); !written) return written.error();
  if (!transaction.commit()) return preset_save_error();
  return BootstrappedClient{std::move(*canonical), receipt.branch};
}

Result<void> remove_stale_client_temps(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entry(folder, error);
  if (error == std::errc::no_such_file_or_directory) return {};
  // A failed increment ends the loop through the error, which the test after the loop reports; so
  // does a folder that could not be opened for any reason but being absent.
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    const std::string name = to_display_text(entry->path().filename().native());
    if (name.size() < kTempPrefix.size() || name.size() > kTempNameLimit ||
        !name.starts_with(kTempPrefix)) {
      continue;
    }
    // The entry itself is examined, not what it points to: a link with a matching name is skipped.
    const fs::file_status status = entry->symlink_status(error);
    if (error) return preset_save_error();
    if (!fs::is_directory(status)) continue;
    fs::remove_all(entry->path(), error);
    if (error) return preset_save_error();
  }
  if (error) return preset_save_error();
  return {};
}

std::string serialize_bootstrap_receipt(const ClientBootstrapReceipt& receipt) {
  Json files = Json::object();
  for (const auto& [path, digest] : receipt.files) files[path] = digest;
  const Json json{{"branch", receipt.branch}, {"version", receipt.version}, {"files", files}};
  // The replace handler substitutes invalid UTF-8, where the default one would throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<ClientBootstrapReceipt> parse_bootstrap_receipt(std::string_view text) {
  const auto parsed = parse_json_text(text);
  if (!parsed) return invalid_preset_settings_error();
  auto members = find_record_members(parsed->value, kReceiptMembers, "struct ClientBootstrapReceipt",
                                     parsed->duplicate_members, "");
  if (!members) return invalid_preset_settings_error();
  for (const Json* value : members->values) {
    // A null pointer stands for a member the text lacks; all three are required.
    if (value == nullptr) return invalid_preset_settings_error();
  }
  const Json& branch = *members->values[0];
  const Json& version = *members->values[1];
  const Json& files = *members->values[2];
  if (!branch.is_string() || !version.is_string() || !files.is_object()) {
    return invalid_preset_settings_error();
  }
  ClientBootstrapReceipt receipt{branch.get<std::string>(), version.get<std::string>(), {}};
  for (const auto& [path, digest] : files.items()) {
    // Only the type is checked here; a string that is no digest fails later, when
    // record_bootstrapped_client compares it with the file's hash.
    if (!digest.is_string()) return invalid_preset_settings_error();
    receipt.files[path] = digest.get<std::string>();
  }
  return receipt;
}
