/*
 * Checks the platform helpers that digest files, read them up to a limit, resolve game paths and
 * derive folders and the interface language from the environment. Most tests are tables: each row
 * holds an input and its expected result, and SCOPED_TRACE names the row that failed. File cases
 * work on a TempFolder plus a few /proc entries that behave unlike ordinary files. Environment
 * cases set their variables anew for each row under an EnvironmentGuard. Error texts are compared
 * word for word, so rewording a message means changing it here too.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/digest.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/game_path.h"
#include "platform/ui_locale.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Gives the expected digest by a second route: the whole content goes to OpenSSL in one call, with
// no reading in pieces that could share a mistake with sha256_file. The result is lowercase hex,
// 32 bytes giving 64 characters.
std::string one_shot_sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    // Two hex digits and the terminating NUL.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// Bytes that differ from one 64 KiB read to the next, so a lost or repeated piece shows.
std::string patterned_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The added i / 65536 shifts the pattern with each piece: byte 0 is 0, while byte 65536 is
  // (2031616 + 1) % 251 = 23. The remainder is taken before the cast, so values stay within 0 to
  // 250.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 65536) % 251);
  return bytes;
}

}  // namespace

TEST(Sha256File, DigestsWholeFileOrNamesTheFailure) {
  TempFolder temp;
  // 196625 bytes: three full pieces of 64 KiB and a last one of 17 bytes. The exact file covers
  // the other edge, where the end of the file falls on a piece's boundary.
  const std::string large = patterned_bytes(3 * 65536 + 17);
  const std::string exact = patterned_bytes(65536);
  write_file(temp.path() / "empty", "");
  write_file(temp.path() / "large", large);
  write_file(temp.path() / "exact", exact);
  // An empty error marks a row that must succeed; otherwise digest is unused. The empty file's
  // digest is written out, so that row does not rest on one_shot_sha256.
  const struct {
    const char* name;
    fs::path path;
    std::string digest;
    std::string error;
  } kCases[] = {
      {"empty file", temp.path() / "empty",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", ""},
      {"several reads and a remainder", temp.path() / "large", one_shot_sha256(large), ""},
      {"exactly one read", temp.path() / "exact", one_shot_sha256(exact), ""},
      {"missing file", temp.path() / "missing", "", "Не удалось открыть файл для проверки"},
      {"a folder", temp.path(), "", "Не удалось открыть файл для проверки"},
      // Opens as a regular file; reading at offset 0 of the own address space fails.
      {"read fails", "/proc/self/mem", "", "Не удалось прочитать файл для проверки"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto digest = sha256_file(c.path);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the assertion fails, which is the only time
      // error() may be read.
      ASSERT_TRUE(digest) << digest.error().message;
      EXPECT_EQ(*digest, c.digest);
    } else {
      ASSERT_FALSE(digest);
      EXPECT_EQ(digest.error().message, c.error);
    }
  }
}

TEST(ReadFileCapped, WholeRegularFilesUpToTheLimitOnly) {
  TempFolder temp;
  // The limit is inclusive: 70000 bytes are read whole, 70001 are refused.
  constexpr std::size_t kLimit = 70000;
  const std::string exact = patterned_bytes(kLimit);
  write_file(temp.path() / "exact", exact);
  write_file(temp.path() / "over", patterned_bytes(kLimit + 1));
  write_file(temp.path() / "empty", "");
  fs::create_symlink(temp.path() / "exact", temp.path() / "link");
  // A FIFO nobody writes to would hang a blocking open.
  ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
  using enum FinalLink;
  using enum FileReadStatus;
  // Rows with a status other than Read expect empty bytes: a file over the limit must not hand
  // back its first part as if it were the content.
  const struct {
    const char* name;
    fs::path path;
    std::size_t limit;
    FinalLink final_link;
    FileReadStatus status;
    std::string bytes;
  } kCases[] = {
      {"exactly the limit", temp.path() / "exact", kLimit, Follow, Read, exact},
      {"empty file", temp.path() / "empty", kLimit, Follow, Read, ""},
      {"one byte over", temp.path() / "over", kLimit, Follow, TooLarge, ""},
      {"missing", temp.path() / "missing", kLimit, Follow, Missing, ""},
      {"folder", temp.path(), kLimit, Follow, NotRegular, ""},
      {"fifo", temp.path() / "fifo", kLimit, Follow, NotRegular, ""},
      {"link followed", temp.path() / "link", kLimit, Follow, Read, exact},
      {"link refused", temp.path() / "link", kLimit, Refuse, Unreadable, ""},
      // Its size says 0 and the read gives more: growth shows by reading past the size.
      {"file larger than its size", "/proc/self/status", 8, Follow, TooLarge, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const FileRead read = read_file_capped(c.path, c.limit, c.final_link);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.bytes, c.bytes);
  }
}

// Components are matched against the disk one by one, ignoring ASCII case, and the spelling found
// there replaces the given one. From the first component without a match, the rest is kept as
// given: "cstrike/New.cfg" becomes Cstrike/New.cfg.
TEST(ResolveGamePath, FindsEntriesAsTheGameWould) {
  TempFolder temp;
  const fs::path root = temp.path();
  write_file(root / "Cstrike" / "Config.cfg", "");
  write_file(root / "Cstrike" / "Сфера.txt", "");
  // Models and models are two folders here, which takes a case-sensitive file system.
  // "models/b.mdl" is refused even though it matches one of them exactly, because the choice would
  // be ambiguous when case is ignored.
  write_file(root / "Models" / "a.mdl", "");
  write_file(root / "models" / "b.mdl", "");
  const struct {
    const char* name;
    // A std::string and not a char pointer, because one row contains a NUL. Its length is passed
    // as 11, 8 for "cstrike/" and 3 for the rest; without it the text would end at the NUL and
    // look valid.
    std::string relative;
    fs::path resolved;
    bool refused;
  } kCases[] = {
      {"spelled as on disk", "Cstrike/Config.cfg", root / "Cstrike" / "Config.cfg", false},
      {"other letter case", "cstrike/CONFIG.CFG", root / "Cstrike" / "Config.cfg", false},
      {"backslashes", "CSTRIKE\\config.cfg", root / "Cstrike" / "Config.cfg", false},
      {"missing file kept", "cstrike/New.cfg", root / "Cstrike" / "New.cfg", false},
      {"missing folder and all below kept", "cstrike/Sub/Deeper/x.cfg",
       root / "Cstrike" / "Sub" / "Deeper" / "x.cfg", false},
      // Only ASCII letters fold, as the game's file system does for these names.
      {"non-ASCII letters keep their case", "cstrike/сфера.txt", root / "Cstrike" / "сфера.txt",
       false},
      {"two entries differing by case, one spelled exactly", "models/b.mdl", {}, true},
      {"parent component", "cstrike/../../x", {}, true},
      {"dot component", "./cstrike", {}, true},
      {"empty component", "cstrike//config.cfg", {}, true},
      {"trailing separator", "cstrike/", {}, true},
      {"absolute", "/etc/passwd", {}, true},
      {"absolute with backslash", "\\etc\\passwd", {}, true},
      {"empty text", "", {}, true},
      {"NUL byte", std::string("cstrike/a\0b", 11), {}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto resolved = resolve_game_path(root, c.relative);
    if (!c.refused) {
      ASSERT_TRUE(resolved) << resolved.error().message;
      EXPECT_EQ(*resolved, c.resolved);
    } else {
      ASSERT_FALSE(resolved);
      // One message covers the refusals in the table, whatever the reason.
      EXPECT_EQ(resolved.error().message, "Некорректный путь");
    }
  }
  // Resolving is all it does.
  EXPECT_FALSE(fs::exists(root / "Cstrike" / "Sub"));
}

TEST(Folders, ComeFromTheEnvironmentWithHomeAsFallback) {
  // Must name each variable the rows below change, so that the guard covers them.
  EnvironmentGuard guard({"XDG_DATA_HOME", "XDG_DESKTOP_DIR", "XDG_CONFIG_HOME", "HOME"});
  const struct {
    const char* name;
    // A null pointer leaves the variable unset. Empty and relative values must give the same
    // result as unset ones: "x" with home /home/p yields /home/p/.local/share for data.
    const char* xdg;  // the value of each of the three XDG variables
    const char* home;
    // An empty path is the answer when neither the variable nor HOME gives an absolute folder; a
    // relative HOME counts as none.
    fs::path expected_data;
    fs::path expected_desktop;
    fs::path expected_config;
    fs::path expected_home;
  } kCases[] = {
      {"XDG folders set", "/x", "/home/p", "/x", "/x", "/x", "/home/p"},
      {"XDG folders unset", nullptr, "/home/p", "/home/p/.local/share", "/home/p/Desktop",
       "/home/p/.config", "/home/p"},
      {"XDG folders empty", "", "/home/p", "/home/p/.local/share", "/home/p/Desktop",
       "/home/p/.config", "/home/p"},
      {"XDG folders relative", "x", "/home/p", "/home/p/.local/share", "/home/p/Desktop",
       "/home/p/.config", "/home/p"},
      {"no home", nullptr, nullptr, "", "", "", ""},
      {"relative home", nullptr, "home/p", "", "", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* variable : {"XDG_DATA_HOME", "XDG_DESKTOP_DIR", "XDG_CONFIG_HOME"}) {
      EnvironmentGuard::set(variable, c.xdg);
    }
    EnvironmentGuard::set("HOME", c.home);
    EXPECT_EQ(user_data_dir(), c.expected_data);
    EXPECT_EQ(desktop_dir(), c.expected_desktop);
    EXPECT_EQ(user_config_dir(), c.expected_config);
    EXPECT_EQ(user_home_dir(), c.expected_home);
  }
}

TEST(Folders, ProgramPathIsTheRunningTest) {
  const auto program = program_path();
  ASSERT_TRUE(program) << program.error().message;
  // The expected name is that of the built test program, so renaming the build target means
  // changing it here.
  EXPECT_EQ(program->filename(), "platform_platform_test");
  EXPECT_TRUE(fs::is_regular_file(*program));
}

// The first variable that is set and not empty decides alone, in the order LC_ALL, LC_MESSAGES,
// LANG. With "C.UTF-8" in LC_ALL the answer is "en", although LANG holds a usable ru_RU. From the
// deciding value the encoding or modifier is cut and the underscore becomes a hyphen:
// "uk_UA.UTF-8" gives "uk-UA".
TEST(SystemUiLocale, FirstSetVariableGivesLanguageAndRegion) {
  EnvironmentGuard guard({"LC_ALL", "LC_MESSAGES", "LANG"});
  const struct {
    const char* name;
    const char* all;
    const char* messages;
    const char* lang;
    std::string locale;
  } kCases[] = {
      {"LANG alone", nullptr, nullptr, "ru_RU.UTF-8", "ru-RU"},
      {"LC_MESSAGES over LANG", nullptr, "uk_UA.UTF-8", "ru_RU.UTF-8", "uk-UA"},
      {"LC_ALL over both", "de_DE.UTF-8", "uk_UA.UTF-8", "ru_RU.UTF-8", "de-DE"},
      {"empty ones count as unset", "", "", "ru_RU.UTF-8", "ru-RU"},
      {"language only", nullptr, nullptr, "ru", "ru"},
      {"modifier dropped", nullptr, nullptr, "sr_RS@latin", "sr-RS"},
      {"three-letter language, numeric region", nullptr, nullptr, "ast_419.UTF-8", "ast-419"},
      {"C locale names no language", "C.UTF-8", nullptr, "ru_RU.UTF-8", "en"},
      {"POSIX", nullptr, nullptr, "POSIX", "en"},
      {"not a locale name", nullptr, nullptr, "../../etc", "en"},
      {"region too long", nullptr, nullptr, "ru_RUSS", "en"},
      {"nothing set", nullptr, nullptr, nullptr, "en"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The three are set on each pass, null ones included, so no value carries over from the row
    // before.
    EnvironmentGuard::set("LC_ALL", c.all);
    EnvironmentGuard::set("LC_MESSAGES", c.messages);
    EnvironmentGuard::set("LANG", c.lang);
    EXPECT_EQ(system_ui_locale(), c.locale);
  }
}
