/*
 * Decides whether a ZIP archive may become a mod and maps each of its files to a game path,
 * reading only headers and directory data. The first pass refuses bad entries and collects the
 * distinct roots their paths suggest; exactly one root must remain. The second pass strips that
 * root from each kept path and puts the rest under "cstrike/". The second pass cannot be merged
 * into the first, because the root is known only once every entry has been seen. Protected
 * configuration files are a separate check on the finished entries, which the validation does not
 * run itself.
 */
#include "core/mods/mod_archive.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "base/text.h"
#include "core/game_folder/game_file_names.h"
#include "core/mods/game_files.h"
#include "core/archive/zip_reader.h"
#include "core/game_folder/client_paths.h"

namespace {

// Folder entries count too, since the total is compared before they are skipped: 4000 passes, 4001
// is refused.
constexpr zip_int64_t kMaxEntries = 4000;
constexpr std::uint64_t kMaxUnpackedBytes = 419430400;
constexpr std::uint64_t kRatioCheckedAbove = 1048576;
constexpr std::uint64_t kMaxRatio = 40;

constexpr std::string_view kDamagedEntry = "Повреждённая запись ZIP.";
constexpr std::string_view kBadStructure =
    "Некорректная структура архива модификации. Файл пропущен.";
constexpr std::string_view kSamePaths = "В архиве есть файлы с одинаковыми путями.";

constexpr std::array<std::string_view, 8> kGameFolders = {
    "maps", "sound", "models", "sprites", "configs", "gfx", "resource", "overviews"};

// Compared with a whole path in lower case, so only entries spelled in lower case can match, and a
// file of the same name in another folder is not held back.
constexpr std::array<std::string_view, 5> kProtectedConfigs = {
    kConfigCfgPath, kUserconfigCfgPath, kLauncherCfgPath,
    "cstrike/autoexec.cfg", "cstrike/miscellaneoussettings.vdf"};

// A client archive may carry the game's programs and libraries, a mod may not; nor a library the
// Linux build could load.
bool is_forbidden_mod_extension(std::string_view extension) {
  return extension == "exe" || extension == "dll" || extension == "so" ||
         is_forbidden_archive_extension(extension);
}

// Empty parts are dropped, so an empty path or root gives an empty list. For the last part `slash`
// is npos and the oversized length is cut at the end of the string.
std::vector<std::string> lower_parts(std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty()) parts.push_back(ascii_lower(part));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string join_parts(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string joined;
  for (std::size_t i = from; i < to; ++i) {
    if (!joined.empty()) joined += '/';
    joined += parts[i];
  }
  return joined;
}

// The root this path suggests: up to the first "cstrike" part; empty for a path that starts with
// a game folder; nothing otherwise.
std::optional<std::string> root_candidate(std::string_view path) {
  const std::vector<std::string> parts = lower_parts(path);
  const auto cstrike = std::find(parts.begin(), parts.end(), "cstrike");
  // "MyPack/cstrike/maps/a.bsp" gives "mypack/cstrike", "maps/a.bsp" gives the empty root, and
  // "readme.txt" gives nothing, so it has no say in the choice of root.
  if (cstrike != parts.end()) {
    return join_parts(parts, 0, static_cast<std::size_t>(cstrike - parts.begin()) + 1);
  }
  if (!parts.empty() &&
      std::find(kGameFolders.begin(), kGameFolders.end(), parts.front()) != kGameFolders.end()) {
    return std::string();
  }
  return std::nullopt;
}

// A declared size can be close to 2^64; a wrapped sum would come out small and slip under the
// total limit, so it sticks at the maximum instead.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                          : a + b;
}

// The game path below the root: the parts after it, put under "cstrike/" unless they start there.
Result<std::string> target_below_root(std::string_view path, const std::vector<std::string>& root) {
  const std::vector<std::string> parts = lower_parts(path);
  // Something must be left below the root: a file that is itself named "cstrike" has as many parts
  // as its root and is refused, as is a file lying outside the root, such as "readme.txt" beside
  // "mypack/cstrike".
  if (parts.size() <= root.size() || !std::equal(root.begin(), root.end(), parts.begin())) {
    return CoreError{std::string(kBadStructure)};
  }
  // The rest keeps its spelling: the normalised path has no empty parts, so counting slashes finds
  // where the root ends.
  std::size_t at = 0;
  for (std::size_t i = 0; i < root.size(); ++i) at = path.find('/', at) + 1;
  const std::string_view rest = path.substr(at);
  // With root "mypack/cstrike", "MyPack/cstrike/maps/A.bsp" leaves "maps/A.bsp" and becomes
  // "cstrike/maps/A.bsp". A rest that already starts with "cstrike/" gets no second prefix; one
  // spelled "CStrike/" gets none either and then fails the exact test below.
  std::string target = equals_ignoring_ascii_case(rest.substr(0, 8), "cstrike/")
                           ? std::string(rest)
                           : "cstrike/" + std::string(rest);
  if (!target.starts_with("cstrike/") || target.find(':') != std::string::npos) {
    return CoreError{std::string(kBadStructure)};
  }
  return target;
}

// The opened archive, or the sentence its opening earns.
Result<ZipArchive> mod_zip(OpenedZip opened) {
  if (opened.status == ZipOpenStatus::Missing) return CoreError{"Архив не найден"};
  if (opened.status == ZipOpenStatus::SameNames) return CoreError{std::string(kSamePaths)};
  if (opened.status != ZipOpenStatus::Opened) return CoreError{"Не удалось открыть ZIP-архив."};
  return std::move(opened.archive);
}

}  // namespace

CoreError invalid_archive_path_error() { return CoreError{"В архиве найден недопустимый путь."}; }

Result<ZipArchive> open_mod_archive(FileDescriptor archive) {
  return mod_zip(open_zip_descriptor(std::move(archive)));
}

// The archive is open only for this call; the result holds its own copies of the names and paths
// and can outlive it.
Result<ValidatedArchive> validate_mod_archive(const std::filesystem::path& path) {
  auto archive = mod_zip(open_zip_archive(path));
  if (!archive) return archive.error();
  return validate_mod_archive(archive->get());
}

Result<ValidatedArchive> validate_mod_archive(zip* archive) {

  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return CoreError{"Не удалось открыть ZIP-архив."};
  if (count > kMaxEntries) return CoreError{"В архиве слишком много файлов."};

  struct Kept {
    std::string name;
    std::string path;
    std::uint64_t size;
  };
  std::vector<Kept> kept;
  std::vector<std::string> roots;
  std::unordered_set<std::string> seen_paths;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The raw data is opened, neither decrypted nor inflated: this reads the local header only.
    zip_file_t* entry = zip_fopen_index(archive, index, ZIP_FL_ENCRYPTED);
    // libzip sets a bit in `valid` for each field it could fill in, so the name, both sizes and
    // the method must all be there before they are used below. This comes before the folder skip,
    // so a damaged folder entry also refuses the archive.
    if (entry == nullptr || zip_stat_index(archive, index, 0, &stat) != 0 ||
        (stat.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE |
                       ZIP_STAT_COMP_METHOD)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE |
                                                  ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD) ||
        (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
      if (entry != nullptr) zip_fclose(entry);
      return CoreError{std::string(kDamagedEntry)};
    }
    zip_fclose(entry);

    const std::string_view name = stat.name;
    if (!name.empty() && (name.ends_with('/') || name.ends_with('\\'))) continue;
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
        stat.encryption_method != ZIP_EM_NONE) {
      return CoreError{"Зашифрованные ZIP-архивы не принимаются."};
    }
    // Only plain files are unpacked: a link, a device, a FIFO or a socket is refused.
    if (zip_entry_type(archive, index) != ZipEntryType::File) return invalid_archive_path_error();
    // An empty name is refused without a lookup. From here on the normalised path is what gets
    // compared and mapped, while the raw name is kept only to find the entry again.
    const std::optional<std::string> normalised =
        name.empty() ? std::nullopt : is_reserved_game_path(name);
    if (!normalised) return invalid_archive_path_error();

    const std::size_t dot = normalised->rfind('.');
    // A path without a dot is taken whole as its extension, so a file named just "dll" is refused.
    const std::string extension =
        ascii_lower(dot == std::string::npos ? *normalised : normalised->substr(dot + 1));
    if (is_forbidden_mod_extension(extension)) {
      return CoreError{"Архив содержит запрещённый тип файла."};
    }

    const std::uint64_t size = stat.size;
    // At least 1, so that an entry declaring no compressed bytes does not divide by zero.
    const std::uint64_t compressed = std::max<std::uint64_t>(stat.comp_size, 1);
    const std::uint64_t new_total = saturating_add(total, size);
    // The division drops the remainder, so a ratio just under 41 still passes: 2097152 bytes
    // packed into 51200 give 40, packed into 51150 they give 41 and are refused. Entries up to
    // 1048576 bytes skip the ratio but still count towards the total.
    if (new_total > kMaxUnpackedBytes || (size > kRatioCheckedAbove && size / compressed > kMaxRatio)) {
      return CoreError{"Распакованный размер архива слишком велик."};
    }
    total = new_total;

    // Letter case is ignored: "maps/a.bsp" and "Maps/A.bsp" count as one path.
    if (!seen_paths.insert(ascii_lower(*normalised)).second) {
      return CoreError{std::string(kSamePaths)};
    }
    if (auto candidate = root_candidate(*normalised);
        candidate && std::find(roots.begin(), roots.end(), *candidate) == roots.end()) {
      roots.push_back(std::move(*candidate));
    }
    kept.push_back(Kept{std::string(name), *normalised, size});
  }
  if (kept.empty()) return CoreError{"Архив не содержит файлов модификации."};
  // None means that no path names "cstrike" or starts with a game folder; two can come from
  // "maps/a.bsp" beside "cstrike/b.cfg", which suggest the empty root and "cstrike".
  if (roots.size() != 1) return CoreError{std::string(kBadStructure)};

  ValidatedArchive validated;
  validated.root = roots.front();
  const std::vector<std::string> root_parts = lower_parts(validated.root);
  std::unordered_set<std::string> seen_targets;
  for (Kept& entry : kept) {
    auto target = target_below_root(entry.path, root_parts);
    if (!target) return target.error();
    // Different archive paths can still meet here: under root "cstrike", both "cstrike/maps/a.bsp"
    // and "cstrike/cstrike/maps/a.bsp" become "cstrike/maps/a.bsp".
    if (!seen_targets.insert(ascii_lower(*target)).second) {
      return CoreError{std::string(kSamePaths)};
    }
    validated.entries.push_back(ArchiveEntry{std::move(entry.name), std::move(*target), entry.size});
  }
  return validated;
}

Result<void> reject_protected_configs(const std::vector<ArchiveEntry>& entries) {
  for (const ArchiveEntry& entry : entries) {
    const std::string lower = ascii_lower(entry.path);
    if (std::find(kProtectedConfigs.begin(), kProtectedConfigs.end(), lower) !=
        kProtectedConfigs.end()) {
      return CoreError{"Мод не может заменить системную конфигурацию игры"};
    }
  }
  return {};
}
