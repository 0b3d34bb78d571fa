/*
 * Checks the saved player profiles of a site account: who may have a list, which nicks and
 * passwords are accepted, how ids are given, and the stored form. The tests drive the load, store
 * and remove calls against a real store in a temporary folder, then look at the same setting
 * either decoded through list() or as raw text through raw(). Several tests take the raw text
 * before a refused call and demand the same bytes after it. Reading a password back takes the key
 * file it was protected with, so the helpers pass the same key path throughout.
 */
#include "core/profiles/player_profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data_protection.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// 26 characters, the only length the account check accepts. The second id is also 26 long but all
// lower case, which is accepted as well.
constexpr const char* kUser = "01HZX3K4M5N6P7Q8R9S0T1V2W3";
constexpr const char* kOtherUser = "abcdefghijklmnopqrstuvwxyz";
constexpr const char* kNickError =
    "Ник может содержать до 32 символов без кавычек, слэша и точки с запятой";
constexpr const char* kPasswordError =
    "Пароль привилегий может содержать до 32 символов без кавычек";

// folder comes first because db and key_file are built from it. key_file is only a path here; the
// fixture does not create the file.
struct Store {
  TempFolder folder;
  Connection db = open_store(folder);
  fs::path key_file = folder.path() / "protection.key";

  // Goes round the profile code to see the exact stored text. The outer result says whether the
  // read worked and the inner one whether a value exists; a missing value gives empty text without
  // failing the test.
  std::string raw(const char* user = kUser) {
    auto row = read_setting(db, std::string("profiles:") + user);
    EXPECT_TRUE(row);
    return row && *row ? **row : "";
  }
  // Plants text that the profile code would not write itself, such as a broken list.
  void put_raw(const std::string& value, const char* user = kUser) {
    ASSERT_TRUE(write_setting(db, std::string("profiles:") + user, value));
  }
  // Stored as the launcher stores them.
  void seed(const std::vector<PlayerProfile>& profiles, const char* user = kUser) {
    // Saving this way does not apply the limit of five profiles, which the test with six depends
    // on.
    ASSERT_TRUE(save_player_profiles(db, key_file, user, profiles));
  }
  // Decodes the list as a caller would get it, with readable passwords. On failure it returns
  // empty text, which is not the "[]" of an empty list, so a comparison fails too.
  std::string list(const char* user = kUser) {
    auto profiles = load_player_profiles(db, key_file, user);
    EXPECT_TRUE(profiles) << (profiles ? "" : profiles.error().message);
    return profiles ? Json(*profiles).dump() : "";
  }
};

// Each profile as "id:nick:password".
std::vector<std::string> described(const std::vector<PlayerProfile>& profiles) {
  std::vector<std::string> out;
  for (const auto& p : profiles) out.push_back(p.id + ":" + p.nick + ":" + p.password);
  return out;
}

}  // namespace

TEST(PlayerProfiles, SettingKeyNeedsASiteUserId) {
  // The Cyrillic case is 24 ASCII characters plus one two-byte letter, 26 bytes in all. A check of
  // length alone would let it through; the letter itself must be refused.
  const struct {
    const char* name;
    std::string user;
    bool accepted;
  } kCases[] = {
      {"26 letters and digits", kUser, true},
      {"lower case", kOtherUser, true},
      {"25 characters", std::string(kUser).substr(1), false},
      {"27 characters", std::string(kUser) + "A", false},
      {"a hyphen", "01HZX3K4M5N6P7Q8R9S0T1V2W-", false},
      {"a Cyrillic letter", "01HZX3K4M5N6P7Q8R9S0T1V2Я", false},  // 26 bytes
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto key = profiles_setting_key(c.user);
    if (c.accepted) {
      ASSERT_TRUE(key);
      EXPECT_EQ(*key, "profiles:" + c.user);
    } else {
      expect_error(key, "Профили сохраняются только для аккаунта сайта");
    }
  }
}

TEST(PlayerProfiles, StoringAssignsIdsKeepsPlacesAndCapsTheList) {
  Store store;
  // An account with nothing stored has an empty list, not an error.
  EXPECT_EQ(store.list(), "[]");
  // Returns the whole list after the call, so each step below checks the untouched entries too. It
  // uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
  const auto stored = [&](const char* nick, const char* password) {
    auto profiles = store_player_profile(store.db, store.key_file, kUser, nick, password);
    EXPECT_TRUE(profiles) << (profiles ? "" : profiles.error().message);
    return profiles ? described(*profiles) : std::vector<std::string>{};
  };
  // Blanks and tabs around a nick are cut before it is stored. The next step shows that a password
  // keeps its blanks, since they are part of it.
  EXPECT_EQ(stored("  Alpha \t", "one"), std::vector<std::string>{"p1:Alpha:one"});
  EXPECT_EQ(stored("Bravo", " two "), (std::vector<std::string>{"p1:Alpha:one", "p2:Bravo: two "}));
  // The same nick after trimming replaces the password in place; letter case makes another.
  EXPECT_EQ(stored("Alpha ", "uno"), (std::vector<std::string>{"p1:Alpha:uno", "p2:Bravo: two "}));
  // A nick differing only in case gets its own id, and an empty password is allowed.
  EXPECT_EQ(stored("alpha", ""),
            (std::vector<std::string>{"p1:Alpha:uno", "p2:Bravo: two ", "p3:alpha:"}));
  // These two bring the list to five, the most that storing will build up.
  stored("Delta", "d");
  stored("Echo", "e");

  // A new nick is refused at five, but the next call succeeds because replacing the password of an
  // existing nick adds no entry.
  const auto full = store_player_profile(store.db, store.key_file, kUser, "Foxtrot", "f");
  expect_error(full, "Можно сохранить не больше 5 профилей");
  EXPECT_EQ(stored("Echo", "E2").back(), "p5:Echo:E2");
  // Reads the list back from storage, which also shows that the refused Foxtrot left nothing
  // behind.
  EXPECT_EQ(store.list(), R"([{"id":"p1","nick":"Alpha","password":"uno"},)"
                          R"({"id":"p2","nick":"Bravo","password":" two "},)"
                          R"({"id":"p3","nick":"alpha","password":""},)"
                          R"({"id":"p4","nick":"Delta","password":"d"},)"
                          R"({"id":"p5","nick":"Echo","password":"E2"}])");
}

TEST(PlayerProfiles, ANewIdSkipsTheIdsInUse) {
  // With p2 removed, p1 and p3 remain. Two entries plus one would suggest p3, which is taken, so
  // the new profile gets p4 and the free p2 is not filled. With p3 removed, p3 is given out again,
  // so an id may later stand for a different profile.
  const struct {
    const char* name;
    const char* removed;
    const char* new_id;
  } kCases[] = {
      {"a gap in the middle stays", "p2", "p4"},
      {"the last id comes back", "p3", "p3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Store store;
    store.seed({{"p1", "a", ""}, {"p2", "b", ""}, {"p3", "c", ""}});
    ASSERT_TRUE(remove_player_profile(store.db, store.key_file, kUser, c.removed));
    const auto profiles = store_player_profile(store.db, store.key_file, kUser, "d", "");
    ASSERT_TRUE(profiles);
    EXPECT_EQ(profiles->back().id, c.new_id);
  }
}

TEST(PlayerProfiles, RemovalKeepsTheOrderAndRefusesWhatItCannotRemove) {
  Store store;
  store.seed({{"p1", "a", "1"}, {"p2", "b", "2"}, {"p3", "c", "3"}});
  const auto removed = remove_player_profile(store.db, store.key_file, kUser, "p2");
  ASSERT_TRUE(removed);
  EXPECT_EQ(described(*removed), (std::vector<std::string>{"p1:a:1", "p3:c:3"}));

  // Taken after the successful removal, so each refusal below is measured against the two
  // remaining profiles.
  const std::string before = store.raw();
  // An id of unfit form and an id that is merely absent give different errors. The 17-byte id is a
  // letter and 16 digits. p2 has a fit form but was removed just above, so it is not found.
  const struct {
    const char* name;
    std::string id;
    const char* error;
  } kCases[] = {
      {"reserved", "steam", "Этот профиль нельзя удалить"},
      {"empty", "", "Этот профиль нельзя удалить"},
      {"17 bytes", "p1234567890123456", "Этот профиль нельзя удалить"},
      {"unknown", "p2", "Профиль не найден"},
      {"letter case counts", "P1", "Профиль не найден"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_error(remove_player_profile(store.db, store.key_file, kUser, c.id), c.error);
    EXPECT_EQ(store.raw(), before);
  }
  // The id is judged before the list is read: a damaged list is not reported for it.
  store.put_raw("{");
  expect_error(remove_player_profile(store.db, store.key_file, kUser, "steam"),
               "Этот профиль нельзя удалить");
}

TEST(PlayerProfiles, NickAndPasswordRulesComeBeforeTheAccount) {
  Store store;
  std::string letters;
  // Each letter takes two bytes in UTF-8, so 32 of them make 64 bytes. Accepting them shows that
  // the limit counts characters, not bytes.
  for (int i = 0; i < 32; ++i) letters += "ж";
  // The cases with a short user id fix the order of the checks: a bad nick or password is reported
  // even when the account is bad too, and the account error appears only when both texts pass. The
  // cases share one store, but only the first one stores a profile.
  const struct {
    const char* name;
    std::string user;
    std::string nick;
    std::string password;
    const char* error;  // empty: stored
  } kCases[] = {
      {"32 Cyrillic letters of password", kUser, "A", letters, ""},
      {"33 letters of password", kUser, "A", letters + "ж", kPasswordError},
      {"semicolon", kUser, "A", "a;b", kPasswordError},
      {"backslash", kUser, "A", "a\\b", kPasswordError},
      {"double quote", kUser, "A", "a\"b", kPasswordError},
      {"tab", kUser, "A", "a\tb", kPasswordError},
      {"blank nick", kUser, "  ", "", kNickError},
      {"nick with a semicolon", kUser, "a;b", "", kNickError},
      {"bad nick before bad user", "short", "a\"b", "", kNickError},
      {"bad password before bad user", "short", "A", "a;b", kPasswordError},
      {"bad user", "short", "A", "", "Профили сохраняются только для аккаунта сайта"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto stored = store_player_profile(store.db, store.key_file, c.user, c.nick, c.password);
    if (*c.error == '\0') {
      ASSERT_TRUE(stored) << stored.error().message;
      // The password must come back readable and complete from the call that stored it.
      EXPECT_EQ(stored->back().password, c.password);
    } else {
      expect_error(stored, c.error);
    }
  }
  // These two take no nick or password, so the account rule is what refuses them. Both return the
  // same type, which lets one expression choose the call.
  for (const char* command : {"load", "remove"}) {
    SCOPED_TRACE(command);
    const auto answer = std::string(command) == "load"
                            ? load_player_profiles(store.db, store.key_file, "short")
                            : remove_player_profile(store.db, store.key_file, "short", "p1");
    expect_error(answer, "Профили сохраняются только для аккаунта сайта");
  }
}

// Ids are counted per account, so both lists start at p1 and the same id names different profiles.
// Removing p1 from one account must not touch the other.
TEST(PlayerProfiles, EachAccountHasItsOwnList) {
  Store store;
  ASSERT_TRUE(store_player_profile(store.db, store.key_file, kUser, "Mine", "m"));
  ASSERT_TRUE(store_player_profile(store.db, store.key_file, kOtherUser, "Theirs", "t"));
  EXPECT_EQ(store.list(kUser), R"([{"id":"p1","nick":"Mine","password":"m"}])");
  EXPECT_EQ(store.list(kOtherUser), R"([{"id":"p1","nick":"Theirs","password":"t"}])");
  // A removal looks only in the list of the given account.
  expect_error(remove_player_profile(store.db, store.key_file, kOtherUser, "p2"),
               "Профиль не найден");
  ASSERT_TRUE(remove_player_profile(store.db, store.key_file, kOtherUser, "p1"));
  // Removing the last profile leaves an empty array in the setting rather than deleting it.
  EXPECT_EQ(store.raw(kOtherUser), "[]");
  EXPECT_EQ(store.list(kUser), R"([{"id":"p1","nick":"Mine","password":"m"}])");
}

TEST(PlayerProfiles, StoredFormIsCompactJsonWithTheProtectedPassword) {
  Store store;
  ASSERT_TRUE(store_player_profile(store.db, store.key_file, kUser, "Игрок", "тайна"));
  ASSERT_TRUE(store_player_profile(store.db, store.key_file, kUser, "Empty", ""));
  const Json stored = Json::parse(store.raw());
  ASSERT_EQ(stored.size(), 2u);
  // Neither nick nor password contains a blank here, so a blank found in the text could only come
  // from the formatting or the protected form.
  EXPECT_EQ(store.raw().find(' '), std::string::npos);
  // Non-ASCII text is written as UTF-8, not as escapes.
  EXPECT_NE(store.raw().find("\"nick\":\"Игрок\""), std::string::npos);
  // ordered_json keeps the members in the order of the text, so this checks the written order and
  // not an alphabetical one.
  EXPECT_EQ(stored[0].begin().key(), "id");
  // The protected form, kept for the second half of the test, where it is put back into a list and
  // read under another key.
  const std::string secret = stored[0]["password"];
  EXPECT_EQ(store.raw().find("тайна"), std::string::npos);
  // Only the key file used for storing turns the text back into the password. An empty password is
  // stored as empty text, as the next check shows.
  EXPECT_EQ(unprotect_text(store.key_file, secret), "тайна");
  EXPECT_EQ(stored[1]["password"], "");

  // A password stored plain reads as it is; one under another key reads as none.
  store.put_raw(R"([{"id":"p1","nick":"a","password":"plain"},)"
                R"({"id":"p2","nick":"b","password":")" + secret + R"("}])");
  // Same list, different key path: the call must still succeed and keep the profile with its id
  // and nick, losing only the password that cannot be read.
  const auto other_key = load_player_profiles(store.db, store.folder.path() / "other.key", kUser);
  ASSERT_TRUE(other_key);
  EXPECT_EQ(described(*other_key), (std::vector<std::string>{"p1:a:plain", "p2:b:"}));
}

TEST(PlayerProfiles, ADamagedListIsReportedAndLeftAsItIs) {
  // The first case is accepted: member order and white space do not matter, and the unknown member
  // is dropped from the result. The others count as damage. Stored empty text is damage too,
  // unlike a setting that was never written. A repeated member needs its own check, since
  // nlohmann's parser accepts it by default.
  const struct {
    const char* name;
    std::string stored;
    std::string listed;  // empty: damaged
  } kCases[] = {
      {"members in another order, unknown ones, white space",
       " [ {\"password\":\"x\", \"extra\":1, \"nick\":\"n\",\"id\":\"p9\"} ] ",
       R"([{"id":"p9","nick":"n","password":"x"}])"},
      {"empty", "", ""},
      {"an object", R"({"id":"p1","nick":"n","password":""})", ""},
      {"no password", R"([{"id":"p1","nick":"n"}])", ""},
      {"password not text", R"([{"id":"p1","nick":"n","password":5}])", ""},
      {"a member twice", R"([{"id":"p1","id":"p2","nick":"n","password":""}])", ""},
      {"text after the array", R"([] x)", ""},
      {"not JSON", "[{", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Store store;
    store.put_raw(c.stored);
    if (!c.listed.empty()) {
      EXPECT_EQ(store.list(), c.listed);
      continue;
    }
    const char* damaged = "Список профилей повреждён";
    // All three calls must refuse. If storing took a damaged list for an empty one, the new
    // profile would overwrite whatever the text still held, so the raw text is compared at the
    // end.
    expect_error(load_player_profiles(store.db, store.key_file, kUser), damaged);
    expect_error(store_player_profile(store.db, store.key_file, kUser, "n", ""), damaged);
    expect_error(remove_player_profile(store.db, store.key_file, kUser, "p1"), damaged);
    EXPECT_EQ(store.raw(), c.stored);
  }
}

TEST(PlayerProfiles, ALongerListFoundInStorageIsKeptAsItIs) {
  Store store;
  std::vector<PlayerProfile> six;
  // Six profiles, p1 to p6, one more than storing would allow to build up.
  for (int i = 1; i <= 6; ++i) {
    six.push_back({"p" + std::to_string(i), "n" + std::to_string(i), ""});
  }
  store.seed(six);
  EXPECT_EQ(Json::parse(store.list()).size(), 6u);
  // The limit is checked when a profile would be added, so loading six works while a seventh is
  // refused.
  expect_error(store_player_profile(store.db, store.key_file, kUser, "new", ""),
               "Можно сохранить не больше 5 профилей");
  // Replacing in a list over the limit must neither fail nor cut it to five: n6 keeps its place
  // and the id p6.
  const auto replaced = store_player_profile(store.db, store.key_file, kUser, "n6", "x");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(described(*replaced).back(), "p6:n6:x");
  EXPECT_EQ(replaced->size(), 6u);
}

TEST(PlayerProfiles, AFailedWriteLeavesTheListAsItWas) {
  Store store;
  store.seed({{"p1", "a", ""}});
  const std::string before = store.raw();
  // No key file can be made where a folder stands in its place: the password cannot be protected.
  const fs::path blocked = store.folder.path() / "blocked.key";
  // The folder has to exist before the call, so that the key path is already taken.
  fs::create_directories(blocked);
  // The error is the one for saving, not the one for a damaged list. The stored text must still be
  // the seeded one byte for byte, with no half-added second profile.
  expect_error(store_player_profile(store.db, blocked, kUser, "b", "pw"),
               "Не удалось сохранить профили");
  EXPECT_EQ(store.raw(), before);
}
