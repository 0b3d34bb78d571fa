// test_support.h: the small helpers the tests share: files written, appended to and read byte for
// byte, the least game folder the resolver accepts, a store and a state of the test's own, a
// lowered file-size limit, environment variables put back after the test, and the check of an
// error's exact sentence. TempFolder is temp_folder.h's, the fixed clock test_clock.h's.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/releases/release_manifests.h"
#include "core/site/site_origin.h"
#include "core/store/app_state.h"
#include "core/store/store.h"
#include "tests/temp_folder.h"
#include "tests/test_clock.h"

// Creates the parent folders; the bytes go in exactly, NULs and CRs included.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One more byte at the end (the file made when missing): a change a file watch must see.
inline void append_byte(const std::filesystem::path& path) {
  std::ofstream(path, std::ios::app) << "x";
}

// Empty for a file that cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names of the entries of `folder` (none when it is missing) that begin with `prefix`.
inline std::vector<std::string> entries_named(const std::filesystem::path& folder,
                                              std::string_view prefix) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// Every entry below `root` without following links: a folder as "/", a link as "-> target", a
// file as its bytes; for showing that nothing below a folder changed.
inline std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "/";
    } else {
      entries[name] = read_file(entry.path());
    }
  }
  return entries;
}

// A regular cstrike.exe and cstrike/config.cfg holding `config_cfg`: what resolve_game_folder
// asks for. Answers `folder`.
inline std::filesystem::path make_game_folder(const std::filesystem::path& folder,
                                              std::string_view config_cfg) {
  write_file(folder / "cstrike.exe", "MZ");
  write_file(folder / "cstrike" / "config.cfg", config_cfg);
  return folder;
}

// The store in the test's folder, opened as the launcher opens it.
inline Connection open_store(const TempFolder& folder) {
  auto db = open_database(folder.path() / "launcher.db");
  EXPECT_TRUE(db) << (db ? "" : db.error().message);
  return std::move(*db);
}

// The launcher's state over a store in `folder`, its other folders beside the store. No sandbox,
// the registry and key files, the program, home and shell folders in `folder`, an empty
// process list, the build's site origin and a fixed clock: a test changes what it needs before
// the state is used.
inline std::unique_ptr<AppState> make_state(const std::filesystem::path& folder) {
  auto db = open_database(folder / "launcher.db");
  EXPECT_TRUE(db) << (db ? "" : db.error().message);
  std::filesystem::create_directories(folder / "proc");
  AppEnvironment environment{{},
                             folder / "registry.json",
                             folder / "protection.key",
                             folder / "proc",
                             folder / "program",
                             build_site_origin(std::nullopt),
                             build_site_origin(std::nullopt),
                             build_update_origin(std::nullopt),
                             fixed_clock(),
                             folder / "home",
                             folder / "shell",
                             folder / "desktop",
                             folder / "program" / "orvanix"};
  return std::unique_ptr<AppState>(new AppState{folder / "launcher.db", folder / "downloads",
                                                folder / "backup", folder, std::move(environment),
                                                std::move(*db), {}, {}, {}});
}

inline std::int64_t count_rows(Connection& db, const char* table) {
  Statement statement(db, std::string("SELECT count(*) FROM ") + table);
  EXPECT_EQ(statement.step(), Statement::Step::Row);
  return statement.column_int64(0);
}

// Lowers the file-size limit, so that writing past `bytes` fails as on a full disk, for root too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lowered{bytes, saved_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

// Saves environment variables and puts them back when the test ends: a variable that was unset
// is unset again, so that one test's HOME or XDG_* folder never reaches the next.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
  }
  // Saves the one variable, then sets it.
  EnvironmentGuard(const char* name, const std::string& value) : EnvironmentGuard({name}) {
    set(name, value.c_str());
  }
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
  ~EnvironmentGuard() {
    for (const auto& [name, value] : saved_) set(name, value ? value->c_str() : nullptr);
  }

  // A null value unsets the variable.
  static void set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The result is an error with exactly this sentence.
void expect_error(const auto& result, const std::string& message) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, message);
}
