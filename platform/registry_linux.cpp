#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kFileLimit = 1024 * 1024;
constexpr std::string_view kStringType = "REG_SZ";
constexpr std::string_view kNumberType = "REG_DWORD";
constexpr std::string_view kUserRoot = "HKCU\\";

// A write holds the lock for one read and one flushed replacement of a small file; a holder
// that keeps it this long is stuck, and the launcher must not hang behind it.
constexpr auto kLockWait = std::chrono::seconds(5);
constexpr auto kLockRetry = std::chrono::milliseconds(10);

// An empty component would let one key be spelled several ways ("A\B", "A\\B", "A\B\"), each
// matching only itself.
bool is_key_path(std::string_view key) {
  return !key.empty() && key.front() != '\\' && key.back() != '\\' &&
         key.find("\\\\") == std::string_view::npos;
}

template <class Object>
auto find_ignoring_case(Object& object, std::string_view name) {
  auto it = object.begin();
  while (it != object.end() && !equals_ignoring_ascii_case(it.key(), name)) ++it;
  return it;
}

std::optional<RegistryData> data_of(const Json& record) {
  if (!record.is_object() || record.size() != 2) return std::nullopt;
  const auto type = record.find("type");
  const auto data = record.find("data");
  if (type == record.end() || data == record.end()) return std::nullopt;
  if (!type->is_string()) return std::nullopt;
  const auto& type_name = type->get_ref<const std::string&>();
  if (type_name == kStringType && data->is_string()) return data->get<std::string>();
  if (type_name == kNumberType && data->is_number_unsigned() &&
      data->get<std::uint64_t>() <= UINT32_MAX) {
    return data->get<std::uint32_t>();
  }
  return std::nullopt;
}

Json record_of(const RegistryData& data) {
  if (const auto* text = std::get_if<std::string>(&data)) {
    return {{"type", kStringType}, {"data", *text}};
  }
  return {{"type", kNumberType}, {"data", std::get<std::uint32_t>(data)}};
}

// The parser keeps only the last of two members with one name; in a registry file that is a
// value lost without notice, so a name repeated in any letter case makes the file malformed.
std::optional<Json> parse_registry(std::string_view text) {
  // The parser takes a NUL byte for the end of the text, so whatever follows one would be
  // dropped by the next write.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::vector<std::string>> names_per_open_object;
  bool malformed = false;
  const auto check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        names_per_open_object.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        names_per_open_object.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto& names = names_per_open_object.back();
        const auto& name = parsed.get_ref<const std::string&>();
        for (const auto& seen : names) {
          if (equals_ignoring_ascii_case(seen, name)) malformed = true;
        }
        names.push_back(name);
        break;
      }
      case Json::parse_event_t::array_start:
        malformed = true;
        break;
      default:
        break;
    }
    return true;
  };
  Json root = Json::parse(text, check, /*allow_exceptions=*/false);
  if (malformed || !root.is_object()) return std::nullopt;
  for (const auto& [key, values] : root.items()) {
    if (!values.is_object()) return std::nullopt;
    for (const auto& [name, record] : values.items()) {
      if (!data_of(record)) return std::nullopt;
    }
  }
  return root;
}

struct LoadedRegistry {
  RegistryStatus status = RegistryStatus::Done;
  Json root = Json::object();
};

// A missing file is an empty registry. Links are not followed: the file is replaced by rename,
// which would turn a link into a plain file anyway.
LoadedRegistry load_registry(const fs::path& file) {
  const FileRead read = read_file_capped(file, kFileLimit, FinalLink::Refuse);
  if (read.status == FileReadStatus::Missing) return {RegistryStatus::Done};
  const LoadedRegistry unreadable{RegistryStatus::Unreadable};
  if (read.status != FileReadStatus::Read) return unreadable;
  auto root = parse_registry(read.bytes);
  if (!root) return unreadable;
  return {RegistryStatus::Done, std::move(*root)};
}

bool take_lock(int descriptor) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLockRetry);
  }
}

// Reads, changes and replaces the file under the lock. `change` answers whether it changed
// anything; nothing changed, nothing is written.
template <class Change>
RegistryStatus modify_registry(const fs::path& file, Change change) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return RegistryStatus::Unwritable;
  // The lock file stays: removing it would let a writer lock a file that a newcomer no longer
  // finds under that name.
  fs::path lock_path = file;
  lock_path += ".lock";
  const FileDescriptor lock(
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return RegistryStatus::Unwritable;
  if (!take_lock(lock.get())) return RegistryStatus::Busy;
  LoadedRegistry loaded = load_registry(file);
  if (loaded.status != RegistryStatus::Done) return loaded.status;
  if (!change(loaded.root)) return RegistryStatus::Done;
  std::string bytes;
  try {
    bytes = loaded.root.dump(2) + "\n";
  } catch (const Json::type_error&) {
    // Names and data that are not UTF-8 cannot be stored as JSON text.
    return RegistryStatus::Refused;
  }
  // A larger file would be refused by the next read, and every value in it with it.
  if (bytes.size() > kFileLimit) return RegistryStatus::Refused;
  return replace_file_atomically(file, bytes)
             ? RegistryStatus::Done
             : RegistryStatus::Unwritable;
}

}  // namespace

RegistryLookup query_registry_value(const fs::path& registry_file, std::string_view key,
                                    std::string_view value_name) {
  if (!is_key_path(key)) return {RegistryStatus::Refused, std::nullopt};
  const LoadedRegistry loaded = load_registry(registry_file);
  if (loaded.status != RegistryStatus::Done) return {loaded.status, std::nullopt};
  const auto values = find_ignoring_case(loaded.root, key);
  if (values == loaded.root.end()) return {};
  const auto record = find_ignoring_case(*values, value_name);
  if (record == values->end()) return {};
  return {RegistryStatus::Done, data_of(*record)};
}

RegistryStatus set_registry_value(const fs::path& registry_file, std::string_view key,
                                  std::string_view value_name, const RegistryData& data) {
  if (!is_key_path(key)) return RegistryStatus::Refused;
  return modify_registry(registry_file, [&](Json& root) {
    auto values = find_ignoring_case(root, key);
    if (values == root.end()) values = root.emplace(std::string(key), Json::object()).first;
    auto record = find_ignoring_case(*values, value_name);
    if (record == values->end()) {
      (*values)[std::string(value_name)] = record_of(data);
    } else {
      *record = record_of(data);
    }
    return true;
  });
}

RegistryStatus delete_registry_value(const fs::path& registry_file, std::string_view key,
                                     std::string_view value_name) {
  if (!is_key_path(key)) return RegistryStatus::Refused;
  return modify_registry(registry_file, [&](Json& root) {
    // The key itself stays, as a deleted value leaves its key on Windows, and with it the
    // spelling that later values are filed under.
    const auto values = find_ignoring_case(root, key);
    if (values == root.end()) return false;
    const auto record = find_ignoring_case(*values, value_name);
    if (record == values->end()) return false;
    values->erase(record);
    return true;
  });
}

RegistryStatus reg_add(const fs::path& registry_file, std::string_view key,
                       std::string_view value_name, std::string_view type, std::string_view data) {
  if (key.size() < kUserRoot.size() ||
      !equals_ignoring_ascii_case(key.substr(0, kUserRoot.size()), kUserRoot)) {
    return RegistryStatus::Refused;
  }
  const std::string_view subkey = key.substr(kUserRoot.size());
  if (type == kStringType) {
    return set_registry_value(registry_file, subkey, value_name, std::string(data));
  }
  if (type != kNumberType) return RegistryStatus::Refused;
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(data.data(), data.data() + data.size(), number);
  if (data.empty() || error != std::errc() || end != data.data() + data.size()) {
    return RegistryStatus::Refused;
  }
  return set_registry_value(registry_file, subkey, value_name, number);
}

fs::path user_registry_file(const fs::path& config_dir) {
  if (config_dir.empty()) return {};
  return config_dir / "orvanix" / "registry.json";
}
