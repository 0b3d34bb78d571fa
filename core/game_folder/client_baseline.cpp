/*
 * Turns the client record into JSON text and back, and answers it only for the folder it names. A
 * read goes from the setting through parse_baseline, which gives up the whole record over one bad
 * member, to the comparison of roots. Callers must tell three outcomes apart: an error for a
 * record that does not read, an empty optional for no record or another folder's, and the baseline
 * itself.
 */
#include "core/game_folder/client_baseline.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kSettingKey = "official_client_baseline";
constexpr std::string_view kUnreadable = "Не удалось прочитать базовую версию клиента";

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Absent and null both mean absent; false for any other kind of value.
bool read_optional_text(const Json& object, const char* name, std::optional<std::string>& out) {
  // `out` is written only for a string, so an absent or null member leaves it as the caller made
  // it.
  const auto member = object.find(name);
  if (member == object.end() || member->is_null()) return true;
  if (!member->is_string()) return false;
  out = member->get<std::string>();
  return true;
}

// Repeated and trailing separators make no difference.
std::vector<std::string> path_components(const fs::path& path) {
  // "/games//cs/" and "/games/cs" both give "/", "games", "cs": the trailing separator yields an
  // empty last component, which is dropped. Letter case still counts, and links are not resolved.
  std::vector<std::string> components;
  for (const fs::path& component : path) {
    if (!component.empty()) components.push_back(component.string());
  }
  return components;
}

std::optional<ClientBaseline> parse_baseline(std::string_view stored) {
  const auto parsed = parse_json_text(stored);
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  for (const char* name : {"root", "files"}) {
    // With two roots or two file lists nothing tells which one is meant, so the record counts as
    // unreadable.
    if (parsed->duplicate_members.count({"", name}) != 0) return std::nullopt;
  }
  const Json& object = parsed->value;
  const auto root = object.find("root");
  const auto files = object.find("files");
  if (root == object.end() || !root->is_string() || files == object.end() ||
      !files->is_object()) {
    return std::nullopt;
  }
  ClientBaseline baseline;
  baseline.root = fs::path(root->get<std::string>());
  if (!read_optional_text(object, "version", baseline.version) ||
      !read_optional_text(object, "branch", baseline.branch) ||
      !read_optional_text(object, "updatedAt", baseline.updated_at)) {
    return std::nullopt;
  }
  for (const auto& [key, digest] : files->items()) {
    if (!digest.is_string()) return std::nullopt;
    // The map sorts the keys again whatever their order in the text; serialize_client_baseline
    // relies on that order and on their uniqueness.
    baseline.files[key] = digest.get<std::string>();
  }
  return baseline;
}

}  // namespace

CoreError unreadable_baseline_error() { return CoreError{std::string(kUnreadable)}; }

Result<std::string> serialize_client_baseline(const ClientBaseline& baseline) {
  const std::string root = baseline.root.string();
  // dump() throws on a string that is not UTF-8, so the root here and each key and digest below
  // are tested first and answered as an error.
  if (!is_valid_utf8(root)) return CoreError{"Не удалось сохранить базовую версию клиента"};
  Json files = Json::object();
  // The keys come sorted and unique, so they are appended: an ordered object finds a key by
  // looking at every one before it, which made a 10,000-file client's record quadratic.
  auto& entries = files.get_ref<Json::object_t&>();
  entries.reserve(baseline.files.size());
  for (const auto& [key, digest] : baseline.files) {
    if (!is_valid_utf8(key) || !is_valid_utf8(digest)) {
      return CoreError{"Не удалось сохранить базовую версию клиента"};
    }
    // The qualified name reaches the underlying vector's emplace_back, past the object's own
    // emplace, which would search for the key first.
    entries.Json::object_t::Container::emplace_back(key, digest);
  }
  const Json object = {{"root", root},
                       {"version", optional_text(baseline.version)},
                       {"branch", optional_text(baseline.branch)},
                       {"updatedAt", optional_text(baseline.updated_at)},
                       {"files", std::move(files)}};
  return object.dump();
}

Result<std::optional<ClientBaseline>> read_client_baseline(Connection& db,
                                                           const fs::path& game_root) {
  auto stored = read_setting(db, kSettingKey);
  if (!stored) return stored.error();
  if (!*stored) return std::optional<ClientBaseline>();
  auto baseline = parse_baseline(**stored);
  if (!baseline) return unreadable_baseline_error();
  // The root is known only after the parse, so a record that does not read is an error whichever
  // folder it was written for.
  if (path_components(baseline->root) != path_components(game_root)) {
    return std::optional<ClientBaseline>();
  }
  return baseline;
}

Result<InstalledClient> read_installed_client(Connection& db, const fs::path& game_root) {
  auto baseline = read_client_baseline(db, game_root);
  if (!baseline) return baseline.error();
  if (!*baseline) return InstalledClient{};
  return InstalledClient{(*baseline)->version, (*baseline)->branch, (*baseline)->updated_at};
}
