// layer_store.h: the records of the mod engine and its bookkeeping in the store: the pre-mod
// content of every managed path (mod_originals), the layers that owners put over it
// (mod_transactions, mod_layers) and the undo journal of a change under way (mod_undo_root,
// mod_undo). A path shows the blob of its topmost applied layer, else its pre-mod content; a
// path with neither is not managed. mod_layers is queried nowhere else; the commit and recovery
// that decide how these tables change are mod_commit.h's and mod_recovery.h's. The blobs
// themselves are object_store.h's; changing game files is game_files.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/store/store.h"

// The blob id of a layer that deletes its path; never an object.
inline constexpr std::string_view kAbsentBlob = "absent";

// Game-relative path ("/"-separated, tracked spelling) -> blob id, or nothing: the file must not
// exist. std::map orders std::string keys by their bytes, the order every walk goes in.
using FilePlan = std::map<std::string, std::optional<std::string>>;
// Path -> its pre-mod blob id, or nothing when the file did not exist before any layer.
using OriginalsMap = std::map<std::string, std::optional<std::string>>;
// The tracked paths whose content a run computed afresh.
using RecomputedPaths = std::set<std::string>;

// One applied layer of a path: its owner and blob id, or kAbsentBlob.
struct LayerRecord {
  std::string owner;
  std::string blob_sha256;
};

// One row of mod_originals.
struct OriginalRecord {
  bool existed = false;
  std::optional<std::string> blob_sha256;
};

// One row of mod_undo: the content a path had just before the change, nothing when no file.
struct UndoEntry {
  std::string path;
  std::optional<std::string> blob_sha256;
};

// A new layer: its owner and files, each a game path and a blob id or kAbsentBlob.
struct StagedFile {
  std::string path;
  std::string blob_sha256;
};
struct StagedArchive {
  std::string owner;
  std::vector<StagedFile> files;
};

// "Не удалось обновить журнал восстановления": every failure of the store in the engine's
// bookkeeping; the database's own message is dropped.
CoreError journal_update_error();

// The row of `path` (compared exactly) as stored, or nothing when there is none. Error:
// journal_update_error.
Result<std::optional<OriginalRecord>> read_original_row(Connection& db, std::string_view path);

// The row checked: existed 1 must carry a blob id of 64 hexadecimal digits and existed 0 none,
// else "Резервная копия файла не найдена". Nothing when there is no row, which callers keep
// apart from a row saying that no file existed.
Result<std::optional<OriginalRecord>> read_original_record(Connection& db, std::string_view path);

// The spelling a tracked path has for `path` apart from letter case (the first recorded), or
// `path` itself when none is tracked: every step that names a game path goes through it, so one
// file never gets two plan entries. Error: journal_update_error.
Result<std::string> tracked_spelling(Connection& db, const std::string& path);

Result<std::int64_t> count_originals(Connection& db);

// The applied layers of `path`, topmost first (layers of a transaction in another state never
// count). Error: journal_update_error.
Result<std::vector<LayerRecord>> read_path_layers(Connection& db, std::string_view path);

// Every tracked path; the tracked paths that `owner`'s layers name. Error: journal_update_error.
Result<std::vector<std::string>> read_all_tracked_paths(Connection& db);
Result<std::vector<std::string>> read_owner_tracked_paths(Connection& db, std::string_view owner);

// The number of layer files in applied transactions. Error: journal_update_error.
Result<std::int64_t> count_applied_layer_files(Connection& db);

// What the mod lists show: the layers of every owner but "@preset-settings" (a preset's own
// settings files, which is no mod). Distinct owners in byte order; distinct paths of all those
// owners, or of `owner` alone; distinct (owner, path) pairs by path, at most `limit`. Error:
// journal_update_error.
struct OwnedPath {
  std::string owner;
  std::string path;
};
Result<std::vector<std::string>> read_mod_owners(Connection& db);
Result<std::vector<std::string>> read_mod_paths(Connection& db,
                                                std::optional<std::string_view> owner);
Result<std::vector<OwnedPath>> read_owned_paths(Connection& db, std::int64_t limit);

// The paths of `owner`'s layer; the paths of the layer of transaction `id`. Error:
// journal_update_error.
Result<std::vector<std::string>> read_owner_paths(Connection& db, std::string_view owner);
Result<std::vector<std::string>> read_transaction_paths(Connection& db, std::int64_t id);

// The writes of a commit, inside the caller's SQL transaction. Every layer, or `owner`'s, goes
// with its transaction rows and preset_items rows. A new layer is an applied transaction row,
// whose id insert_applied_transaction returns, and a row per file, each adding the path's pre-mod
// row (`original`: the blob id, nothing when no file existed) unless it has one. A recomputed path
// that no layer covers any longer loses its pre-mod row. Error: journal_update_error.
Result<void> delete_all_layers(Connection& db);
Result<void> delete_owner_layers(Connection& db, std::string_view owner);
Result<std::int64_t> insert_applied_transaction(Connection& db, std::string_view owner,
                                                std::string_view created_at);
Result<void> insert_layer_file(Connection& db, std::int64_t transaction_id, std::string_view owner,
                               const StagedFile& file, const std::optional<std::string>& original);
Result<void> forget_unlayered_original(Connection& db, std::string_view path);

// A transaction rolled back: its layer rows go and its row is marked failed, in one SQL
// transaction of its own. Error: journal_update_error, and nothing is changed.
Result<void> discard_transaction(Connection& db, std::int64_t id);

// The game folder's path as journal text: bytes that are not UTF-8 become U+FFFD.
std::string journal_root_text(const std::filesystem::path& game_root);

// The undo journal of a change about to touch the game folder, in its own SQL transaction: the
// root row (which fails while another journal is pending) and one row per entry. Error:
// journal_update_error, and nothing is written.
Result<void> write_undo_journal(Connection& db, std::string_view root,
                                const std::vector<UndoEntry>& entries);

// The pending journal's root text, or nothing when no journal is pending; then its entries in
// byte order of their paths. Error: journal_update_error.
Result<std::optional<std::string>> read_undo_root(Connection& db);
Result<std::vector<UndoEntry>> read_undo_entries(Connection& db);

// Empties mod_undo, then mod_undo_root, inside the caller's SQL transaction. Error:
// journal_update_error.
Result<void> clear_undo_journal(Connection& db);
