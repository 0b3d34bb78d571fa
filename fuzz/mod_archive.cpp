// The mod archive check and the staging on any bytes: no crash or hang; what validation accepts
// maps below cstrike; staging writes only into its own folder and the object store, never more
// bytes for an entry than it declared, and leaves no scratch file behind once its folder is
// dropped.
#include <filesystem>
#include <fstream>
#include <string>

#include "core/mods/game_files.h"
#include "core/backup/object_store.h"
#include "core/mods/staging.h"
#include "fuzz/fuzz_check.h"
#include "platform/random.h"

namespace fs = std::filesystem;

namespace {

// One folder for the whole run, removed when the fuzzer exits.
struct WorkFolder {
  fs::path path = fs::temp_directory_path() / ("orvanix-fuzz-" + uuid_v4());
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& work_folder() {
  static const WorkFolder folder;
  return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& work = work_folder();
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path archive = work / "mod.zip";
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto validated = validate_mod_archive(archive);
  if (!validated) return 0;
  for (const ArchiveEntry& entry : validated->entries) {
    require(entry.path.starts_with("cstrike/") && entry.path.find(':') == std::string::npos,
            "every target lies below cstrike");
    require(is_reserved_game_path(entry.path) == entry.path, "every target is a normalised game path");
  }

  const fs::path backup = work / "backup";
  {
    StagingFolder staging(backup);
    const auto staged = extract_archive_to_staging(archive, validated->entries, staging.path(), backup);
    if (staged) {
      require(staged->size() == validated->entries.size(), "one staged file per entry");
      for (std::size_t i = 0; i < staged->size(); ++i) {
        require(fs::file_size(backup_object_path(backup, (*staged)[i].blob_sha256)) ==
                    validated->entries[i].size,
                "an entry unpacks to exactly its declared size");
      }
    }
    for (const auto& entry : fs::recursive_directory_iterator(work)) {
      const fs::path relative = entry.path().lexically_relative(work);
      const std::string top = relative.begin()->string();
      const std::string second = std::next(relative.begin()) == relative.end()
                                     ? std::string()
                                     : std::next(relative.begin())->string();
      require(relative == "mod.zip" || (top == "backup" && (second.empty() || second == "objects" ||
                                                              second == "staging")),
              "staging writes only into its folder and the object store");
    }
  }
  require(!fs::exists(backup / "staging") || fs::is_empty(backup / "staging"),
          "the staging folder goes when dropped");
  return 0;
}
