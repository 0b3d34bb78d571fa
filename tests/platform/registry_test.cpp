/*
 * Checks a registry kept as one JSON file, in which keys hold named values and each value has a
 * type and data. The tests set, query and delete values through the public functions, then look at
 * the raw file and its folder to see what was really left on disk. Child processes play the part
 * of other launchers for the concurrent writes and carry the file-size limit of the failed write.
 * The rule behind most failure tests is that a call which does not answer Done leaves the file as
 * it was, byte for byte.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Must equal the limit the registry itself applies: the tests below expect a file of exactly this
// size, 1048576 bytes, to be read and one of 1048577 to be turned down.
constexpr std::size_t kFileLimit = 1024 * 1024;
// Keys are given to the set, query and delete functions without a root; only reg_add takes the
// "HKCU\" in front.
constexpr const char* kSettingsKey = "Software\\Valve\\Half-Life\\Settings";

// The names in the registry file's folder: a replacement that failed or raced must leave no
// temporary file behind.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order, so the names are sorted to compare equal to a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a child process and answers its exit code: the registry's users are separate
// launcher processes, and process-wide limits must not reach the test runner.
template <class Body>
int run_in_child(Body body) {
  const pid_t pid = ::fork();
  // _exit skips destructors and exit handlers. With a normal exit or return the child would go on
  // as a second test runner, or clean up what the parent still uses. Only the low 8 bits of the
  // code reach the parent.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal answers -1, which equals no real exit code, since those run from 0
  // to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Registry : public testing::Test {
 protected:
  TempFolder temp;
  // The folder "orvanix" does not exist yet when a test begins, so a test can tell whether a call
  // created it. The first successful write has to make it.
  const fs::path file = temp.path() / "orvanix" / "registry.json";
};

}  // namespace

TEST_F(Registry, SetsQueriesAndDeletesValues) {
  const RegistryLookup before = query_registry_value(file, kSettingsKey, "ScreenWidth");
  // A file that does not exist counts as an empty registry: the status is Done and only the data
  // is absent. Unreadable is kept for a file that is there but cannot be used.
  EXPECT_EQ(before.status, RegistryStatus::Done);
  EXPECT_FALSE(before.data);
  EXPECT_FALSE(fs::exists(file.parent_path())) << "a query creates nothing";

  ASSERT_EQ(set_registry_value(file, kSettingsKey, "ScreenWidth", 1920u), RegistryStatus::Done);
  ASSERT_EQ(set_registry_value(file, "Software\\Valve\\Steam", "Language", "russian"),
            RegistryStatus::Done);
  EXPECT_EQ(query_registry_value(file, kSettingsKey, "ScreenWidth").data,
            RegistryData(1920u));
  EXPECT_EQ(query_registry_value(file, "Software\\Valve\\Steam", "Language").data,
            RegistryData("russian"));

  // A value set again with another type takes the new type, as reg add /f does.
  ASSERT_EQ(set_registry_value(file, kSettingsKey, "ScreenWidth", "wide"), RegistryStatus::Done);
  EXPECT_EQ(query_registry_value(file, kSettingsKey, "ScreenWidth").data, RegistryData("wide"));

  ASSERT_EQ(delete_registry_value(file, kSettingsKey, "ScreenWidth"), RegistryStatus::Done);
  EXPECT_FALSE(query_registry_value(file, kSettingsKey, "ScreenWidth").data);
  // Deleting is idempotent: a value already gone, or a key that never was, still answers Done.
  EXPECT_EQ(delete_registry_value(file, kSettingsKey, "ScreenWidth"), RegistryStatus::Done);
  EXPECT_EQ(delete_registry_value(file, "Software\\Absent", "x"), RegistryStatus::Done);
  EXPECT_EQ(query_registry_value(file, "Software\\Valve\\Steam", "Language").data,
            RegistryData("russian"));
}

TEST_F(Registry, NamesIgnoreAsciiCaseAndKeepTheirFirstSpelling) {
  // Reads the file again at each call. Comparing parsed JSON makes the check independent of blanks
  // and line breaks in the file.
  const auto file_json = [&] { return nlohmann::ordered_json::parse(read_file(file)); };
  ASSERT_EQ(set_registry_value(file, kSettingsKey, "ScreenWindowed", 1u), RegistryStatus::Done);
  // Differs from the first call in letter case alone, so it must replace that value and not add a
  // second one: the file below has one key and one value, in the first spelling, with the data now
  // 0.
  ASSERT_EQ(set_registry_value(file, "SOFTWARE\\valve\\HALF-LIFE\\settings", "screenwindowed", 0u),
            RegistryStatus::Done);
  EXPECT_EQ(query_registry_value(file, "software\\VALVE\\half-life\\SETTINGS", "SCREENWINDOWED")
                .data,
            RegistryData(0u));
  EXPECT_EQ(file_json(), nlohmann::ordered_json::parse(R"({
    "Software\\Valve\\Half-Life\\Settings": {"ScreenWindowed": {"type": "REG_DWORD", "data": 0}}
  })"));
  // A deleted value leaves its key, and with it the spelling the next value is filed under.
  ASSERT_EQ(delete_registry_value(file, kSettingsKey, "SCREENWINDOWED"), RegistryStatus::Done);
  ASSERT_EQ(set_registry_value(file, "software\\valve\\half-life\\settings", "hdmodels", 0u),
            RegistryStatus::Done);
  EXPECT_EQ(file_json(), nlohmann::ordered_json::parse(R"({
    "Software\\Valve\\Half-Life\\Settings": {"hdmodels": {"type": "REG_DWORD", "data": 0}}
  })"));
}

TEST(RegAdd, TakesTheRegToolsArgumentsOrRefusesThem) {
  // A dword is plain decimal digits within 32 bits: 4294967295 is 2^32 - 1 and is stored, while
  // one more is refused and does not wrap round to 0. In the refused cases the stored member is
  // left empty and is not compared.
  const struct {
    const char* name;
    std::string key;
    const char* type;
    std::string data;
    RegistryStatus status;
    RegistryData stored;
  } kCases[] = {
      {"dword", "HKCU\\Software\\Valve\\Half-Life\\Settings", "REG_DWORD", "1920",
       RegistryStatus::Done, 1920u},
      {"largest dword", "HKCU\\Software\\Valve\\Half-Life\\Settings", "REG_DWORD", "4294967295",
       RegistryStatus::Done, 4294967295u},
      {"root in other letter case", "hkcu\\Software\\Valve\\Steam", "REG_SZ", "russian",
       RegistryStatus::Done, "russian"},
      {"text with blanks, quotes and Cyrillic", "HKCU\\Software\\Valve\\Steam", "REG_SZ",
       "C:\\Program Files\\\"Стим\"", RegistryStatus::Done, "C:\\Program Files\\\"Стим\""},
      {"empty text", "HKCU\\Software\\Valve\\Steam", "REG_SZ", "", RegistryStatus::Done, ""},
      {"dword beyond 32 bits", "HKCU\\Software\\Valve\\Steam", "REG_DWORD", "4294967296",
       RegistryStatus::Refused, {}},
      {"negative dword", "HKCU\\Software\\Valve\\Steam", "REG_DWORD", "-1",
       RegistryStatus::Refused, {}},
      {"hexadecimal dword", "HKCU\\Software\\Valve\\Steam", "REG_DWORD", "0x10",
       RegistryStatus::Refused, {}},
      {"dword with a blank", "HKCU\\Software\\Valve\\Steam", "REG_DWORD", "5 ",
       RegistryStatus::Refused, {}},
      {"empty dword", "HKCU\\Software\\Valve\\Steam", "REG_DWORD", "", RegistryStatus::Refused,
       {}},
      {"unknown type", "HKCU\\Software\\Valve\\Steam", "REG_BINARY", "00",
       RegistryStatus::Refused, {}},
      {"machine root", "HKLM\\Software\\Valve\\Steam", "REG_SZ", "x", RegistryStatus::Refused,
       {}},
      {"no root", "Software\\Valve\\Steam", "REG_SZ", "x", RegistryStatus::Refused, {}},
      {"root alone", "HKCU\\", "REG_SZ", "x", RegistryStatus::Refused, {}},
      {"empty key component", "HKCU\\Software\\\\Steam", "REG_SZ", "x", RegistryStatus::Refused,
       {}},
      {"trailing separator", "HKCU\\Software\\Steam\\", "REG_SZ", "x", RegistryStatus::Refused,
       {}},
      {"text that is not UTF-8", "HKCU\\Software\\Valve\\Steam", "REG_SZ", "\xff",
       RegistryStatus::Refused, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so that the file's absence after a refusal says something
    // about this case alone.
    TempFolder temp;
    const fs::path file = temp.path() / "registry.json";
    EXPECT_EQ(reg_add(file, c.key, "Value", c.type, c.data), c.status);
    if (c.status == RegistryStatus::Done) {
      // Cuts the five characters "HKCU\", in either letter case, to get the key as the query takes
      // it: "HKCU\Software\Valve\Steam" becomes "Software\Valve\Steam". The value was written as
      // "Value" and is asked for as "value".
      EXPECT_EQ(query_registry_value(file, c.key.substr(5), "value").data, c.stored);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

// A file the launcher did not write whole is kept as it is for whoever repairs it: replacing it
// would lose every value in it without a word.
TEST_F(Registry, LeavesAFileItCannotReadAsItIs) {
  std::string deep;
  // Each level opens with 5 bytes and closes with 1, so the text is 600002 bytes long. That is
  // below kFileLimit, so it has to be turned down for its depth and not for its size.
  for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
  deep += "{}" + std::string(100000, '}');
  // Two bytes of valid JSON and 1048575 blanks make 1048577 bytes, so nothing but the size is
  // wrong with it.
  const std::string over_the_limit = "{}" + std::string(kFileLimit - 1, ' ');
  // One bad entry makes the whole file Unreadable, even if it lies under another key than the "K"
  // that is asked for. The case with a NUL needs its length of 12, and a reader that stopped at
  // the NUL would take it for a valid "{}".
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"not JSON", "{\"Software\\\\Valve\": {"},
      {"empty file", ""},
      {"array at the top", "[]"},
      {"key that is no object", R"({"Software\\Valve": 1})"},
      {"array inside", R"({"Software\\Valve": {"v": [1]}})"},
      {"record without a type", R"({"K": {"v": {"data": 1}}})"},
      {"unknown type", R"({"K": {"v": {"type": "REG_BINARY", "data": "00"}}})"},
      {"record with a further member", R"({"K": {"v": {"type": "REG_SZ", "data": "x", "y": 1}}})"},
      {"dword given as text", R"({"K": {"v": {"type": "REG_DWORD", "data": "1"}}})"},
      {"dword beyond 32 bits", R"({"K": {"v": {"type": "REG_DWORD", "data": 4294967296}}})"},
      {"negative dword", R"({"K": {"v": {"type": "REG_DWORD", "data": -1}}})"},
      {"fractional dword", R"({"K": {"v": {"type": "REG_DWORD", "data": 1.5}}})"},
      {"text given as a number", R"({"K": {"v": {"type": "REG_SZ", "data": 5}}})"},
      {"key repeated in other letter case", R"({"Software\\A": {}, "SOFTWARE\\a": {}})"},
      {"value repeated", R"({"K": {"v": {"type": "REG_SZ", "data": "1"},
                                  "v": {"type": "REG_SZ", "data": "2"}}})"},
      {"invalid UTF-8", "{\"K\xff\": {}}"},
      {"text after a NUL byte", std::string("{}\0{\"K\": {}}", 12)},
      {"deeply nested", deep},
      {"one byte over 1 MiB", over_the_limit},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.bytes);
    EXPECT_EQ(query_registry_value(file, "K", "v").status, RegistryStatus::Unreadable);
    EXPECT_EQ(set_registry_value(file, "K", "v", 1u), RegistryStatus::Unreadable);
    EXPECT_EQ(delete_registry_value(file, "K", "v"), RegistryStatus::Unreadable);
    EXPECT_EQ(read_file(file), c.bytes);
  }

  // Links are not followed, and a FIFO does not hang the read.
  fs::remove(file);
  // Holds valid JSON, so the link itself is the only reason for the refusal below.
  const fs::path elsewhere = temp.path() / "elsewhere.json";
  write_file(elsewhere, "{}");
  fs::create_symlink(elsewhere, file);
  EXPECT_EQ(set_registry_value(file, "K", "v", 1u), RegistryStatus::Unreadable);
  // Replacing the file by a rename would have put a plain file where the link was, so both the
  // link and its target are checked.
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read_file(elsewhere), "{}");
  fs::remove(file);
  // Opening a FIFO for reading normally waits until a writer opens it, and none ever does here. A
  // reader that waited would hang this test, not fail it.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(query_registry_value(file, "K", "v").status, RegistryStatus::Unreadable);
}

TEST_F(Registry, StaysWithinOneMebibyte) {
  const std::string valued = R"({"K": {"v": {"type": "REG_SZ", "data": "kept"}}})";
  // JSON allows blanks after the value, so padding brings the file to exactly 1048576 bytes
  // without changing what it holds.
  const std::string at_the_limit = valued + std::string(kFileLimit - valued.size(), ' ');
  write_file(file, at_the_limit);
  EXPECT_EQ(query_registry_value(file, "k", "V").data, RegistryData("kept"));
  // The next read would refuse a larger file, and every value in it.
  EXPECT_EQ(set_registry_value(file, "K", "big", std::string(kFileLimit, 'x')),
            RegistryStatus::Refused);
  EXPECT_EQ(read_file(file), at_the_limit);
}

TEST_F(Registry, TwoWritingProcessesKeepEachOthersValues) {
  constexpr int kValuesPerWriter = 25;
  const auto writer = [&](const std::string& name) {
    // The name is captured by value because the outer lambda's parameter is gone by the time the
    // returned one runs.
    return [&, name] {
      for (int i = 0; i < kValuesPerWriter; ++i) {
        if (set_registry_value(file, kSettingsKey, name + std::to_string(i),
                               static_cast<std::uint32_t>(i)) != RegistryStatus::Done) {
          return 1;
        }
      }
      return 0;
    };
  };
  // Both run at once: each child is forked before the other is waited for.
  const pid_t first = ::fork();
  if (first == 0) ::_exit(writer("first")());
  const int second_code = run_in_child(writer("second"));
  int first_status = 0;
  ::waitpid(first, &first_status, 0);
  ASSERT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
  ASSERT_EQ(second_code, 0);
  // All 50 values must be there. If reading, changing and replacing the file were not one locked
  // step, a writer could put back a copy read before the other's latest value and so lose it.
  for (const std::string name : {"first", "second"}) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      SCOPED_TRACE(name + std::to_string(i));
      EXPECT_EQ(query_registry_value(file, kSettingsKey, name + std::to_string(i)).data,
                RegistryData(static_cast<std::uint32_t>(i)));
    }
  }
  // The lock file stays after the writers have gone; only temporary files must not.
  EXPECT_EQ(folder_names(file.parent_path()),
            (std::vector<std::string>{"registry.json", "registry.json.lock"}));
}

TEST_F(Registry, FailedWriteLeavesTheOldFile) {
  ASSERT_EQ(set_registry_value(file, kSettingsKey, "ScreenWidth", 1920u), RegistryStatus::Done);
  const std::string before = read_file(file);
  // A file-size limit below the new file makes its write fail part way, as a full disk would.
  const int code = run_in_child([&] {
    // By default this signal ends the process. Ignored, it lets the write fail with an error that
    // the registry can answer as Unwritable.
    std::signal(SIGXFSZ, SIG_IGN);
    // The old file plus 64 bytes leaves no room for the 4096 characters added below. The limit
    // holds for the child alone and ends with it.
    const rlimit limit{before.size() + 64, before.size() + 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return set_registry_value(file, kSettingsKey, "Big", std::string(4096, 'x')) ==
                   RegistryStatus::Unwritable
               ? 0
               : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(folder_names(file.parent_path()),
            (std::vector<std::string>{"registry.json", "registry.json.lock"}));

  // A folder that cannot be made.
  write_file(temp.path() / "plain", "");
  // "plain" is a file, so no folder can be made under that name.
  EXPECT_EQ(set_registry_value(temp.path() / "plain" / "registry.json", kSettingsKey, "x", 1u),
            RegistryStatus::Unwritable);
}

TEST_F(Registry, WriterGivesUpOnAStuckLockHolder) {
  ASSERT_EQ(set_registry_value(file, kSettingsKey, "ScreenWidth", 1920u), RegistryStatus::Done);
  const std::string before = read_file(file);
  // Opened without O_CREAT: the lock file is there already, left by the set above.
  const FileDescriptor lock(::open((file.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(lock);
  // An flock lock belongs to the opening of the file and not to the process, so it also shuts out
  // a set_registry_value in this same process that opens the lock file for itself.
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  EXPECT_EQ(set_registry_value(file, kSettingsKey, "ScreenWidth", 800u), RegistryStatus::Busy);
  EXPECT_EQ(read_file(file), before);
  // Readers never wait: the file is only ever replaced whole.
  EXPECT_EQ(query_registry_value(file, kSettingsKey, "ScreenWidth").data, RegistryData(1920u));
}
