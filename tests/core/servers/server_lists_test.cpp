/*
 * Tests the stored server lists against a real database file in a temporary folder, a new one for
 * each test that needs it. Entries are added, listed and deleted through the functions under test,
 * and results are read back through the listing function. Direct SQL is used where those functions
 * cannot bring about or show a state, such as an overfull list, a changed creation time or a
 * missing table. Failures are compared by their full sentence.
 */
#include "core/servers/server_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/temp_folder.h"
#include "tests/test_clock.h"

namespace {

struct Store {
  TempFolder folder;
  // Must stay below `folder`: members are initialised in order and open() needs the path.
  // Destruction runs the other way, so the database is closed before the folder object goes.
  Connection db = open();

  Connection open() {
    auto opened = open_database(folder.path() / "launcher.db");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    return std::move(*opened);
  }

  void run(const char* sql) { ASSERT_TRUE(execute_sql(db, sql)) << sql; }

  std::vector<ServerEntry> list(std::string_view list_name) {
    auto entries = list_server_entries(db, list_name);
    EXPECT_TRUE(entries) << (entries ? "" : entries.error().message);
    // A failed read is recorded as a test failure and then gives an empty list, so the calling
    // test can go on without touching a missing value.
    return entries ? *entries : std::vector<ServerEntry>{};
  }

  // Reads the column by SQL because the entries handed out by the listing function do not carry
  // the creation time.
  std::string created_at(std::int64_t id) {
    Statement statement(db, "SELECT created_at FROM server_entries WHERE id = ?1");
    EXPECT_TRUE(statement.bind_int64(1, id));
    EXPECT_EQ(statement.step(), Statement::Step::Row);
    return statement.column_text(0).value_or("");
  }
};

std::vector<std::string> addresses_of(const std::vector<ServerEntry>& entries) {
  std::vector<std::string> addresses;
  for (const ServerEntry& entry : entries) addresses.push_back(entry.address);
  return addresses;
}

// Repeats whole texts because a letter such as "я" takes two bytes in UTF-8 and does not fit the
// one-char fill constructor of std::string.
std::string repeat(std::string_view text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// Takes any result type, since adding, listing and deleting return different ones. The assertion
// comes first so that error() is not called on a success.
void expect_error(const auto& result, const std::string& message) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, message);
}

}  // namespace

TEST(AddServerEntry, StoresTheNormalisedAddressAndTheCleanedLabel) {
  Store store;
  // The address is stored rebuilt from its parsed parts, so "+027015" becomes "27015". A label
  // with nothing left after cleaning is replaced by that address. 30 x and 40 y with control
  // characters around them count as 70 characters, and the 64 kept are 30 x and 34 y.
  const struct {
    const char* name;
    std::string address;
    std::string label;
    std::string stored_address;
    std::string stored_label;
  } kCases[] = {
      {"plain", "10.0.0.1:27015", "Public", "10.0.0.1:27015", "Public"},
      {"port with sign and leading zero", "10.0.0.2:+027015", "x", "10.0.0.2:27015", "x"},
      {"host keeps its letter case", "Play.Example.lan:27016", "x", "Play.Example.lan:27016", "x"},
      {"only control characters and blanks", "10.0.0.3:27015", "\x01 \t\x7f\xC2\x85  ",
       "10.0.0.3:27015", "10.0.0.3:27015"},
      {"empty label", "10.0.0.4:27015", "", "10.0.0.4:27015", "10.0.0.4:27015"},
      {"70 letters keep the first 64", "10.0.0.5:27015", std::string(70, 'a'), "10.0.0.5:27015",
       std::string(64, 'a')},
      {"control characters do not count toward 64", "10.0.0.6:27015",
       "\x02" + std::string(30, 'x') + "\x1f\xC2\x9f" + std::string(40, 'y'), "10.0.0.6:27015",
       std::string(30, 'x') + std::string(34, 'y')},
      {"64 characters, not bytes", "10.0.0.7:27015",
       repeat("я", 70), "10.0.0.7:27015", repeat("я", 64)},
      {"trimmed after the cut", "10.0.0.8:27015", std::string(63, 'b') + "  tail", "10.0.0.8:27015",
       std::string(63, 'b')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto entry = add_server_entry(store.db, fixed_clock(), "favorite", c.address, c.label);
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(entry->list_name, "favorite");
    EXPECT_EQ(entry->address, c.stored_address);
    EXPECT_EQ(entry->label, c.stored_label);
    // The listing is newest first, so the row just added is at the front. This checks what was
    // stored as well as what was returned.
    EXPECT_EQ(store.list("favorite").front().label, c.stored_label);
  }
}

TEST(AddServerEntry, RefusesUnknownListsAndBadAddressesWithoutWriting) {
  Store store;
  // List names must match exactly; even "favorites", which the master query accepts, is refused
  // here. Each case has just one fault, so the sentence shows which check refused it.
  const struct {
    const char* name;
    const char* list_name;
    const char* address;
    const char* error;
  } kCases[] = {
      {"list name in capitals", "Favorite", "10.0.0.1:27015", "Неизвестный список серверов"},
      {"list name plural", "favorites", "10.0.0.1:27015", "Неизвестный список серверов"},
      {"empty list name", "", "10.0.0.1:27015", "Неизвестный список серверов"},
      {"no colon", "lan", "10.0.0.1", "Адрес мастер-сервера должен быть host:port"},
      {"two colons", "lan", "a:b:27015", "Некорректный адрес мастер-сервера"},
      {"blank around the address", "lan", " 10.0.0.1:27015", "Некорректный адрес мастер-сервера"},
      {"port zero", "lan", "10.0.0.1:0", "Некорректный порт мастер-сервера"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_error(add_server_entry(store.db, fixed_clock(), c.list_name, c.address, "label"), c.error);
  }
  for (const char* list_name : {"favorite", "history", "lan"}) {
    EXPECT_TRUE(store.list(list_name).empty()) << list_name;
  }
}

TEST(AddServerEntry, AnAddressAlreadyListedTakesTheNewLabelAndKeepsItsRow) {
  Store store;
  const auto first = add_server_entry(store.db, fixed_clock(), "history", "10.0.0.1:27015", "Old");
  ASSERT_TRUE(first);
  // The fixed clock could give the old and the new row the same time, so an overwritten creation
  // time would go unseen. A value set by hand makes it visible.
  store.run("UPDATE server_entries SET created_at = '1'");
  ASSERT_TRUE(add_server_entry(store.db, fixed_clock(), "history", "10.0.0.9:27015", "Other"));

  // Written with a plus sign, yet it finds the existing row, because the normalised address is
  // what gets compared.
  const auto again = add_server_entry(store.db, fixed_clock(), "history", "10.0.0.1:+27015", "New");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->label, "New");
  EXPECT_EQ(store.created_at(first->id), "1");
  // The relabelled entry stays behind the one added after it: a new label does not move an entry
  // to the front.
  EXPECT_EQ(addresses_of(store.list("history")),
            (std::vector<std::string>{"10.0.0.9:27015", "10.0.0.1:27015"}));

  // The same address is a separate entry in another list; another letter case is another host.
  ASSERT_TRUE(add_server_entry(store.db, fixed_clock(), "favorite", "10.0.0.1:27015", ""));
  ASSERT_TRUE(add_server_entry(store.db, fixed_clock(), "history", "Host.lan:1", ""));
  ASSERT_TRUE(add_server_entry(store.db, fixed_clock(), "history", "host.lan:1", ""));
  EXPECT_EQ(addresses_of(store.list("history")),
            (std::vector<std::string>{"host.lan:1", "Host.lan:1", "10.0.0.9:27015",
                                      "10.0.0.1:27015"}));
  EXPECT_EQ(addresses_of(store.list("favorite")), std::vector<std::string>{"10.0.0.1:27015"});
}

TEST(AddServerEntry, AFullListRefusesNewAddressesAndRelabels) {
  Store store;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(add_server_entry(store.db, fixed_clock(), "history", "10.0.0." + std::to_string(i) + ":27015",
                                 "Server"));
  }
  expect_error(add_server_entry(store.db, fixed_clock(), "history", "10.0.1.1:27015", "New"),
               "В списке уже 100 серверов");
  // This address is already listed and would add no row, but a full list refuses it all the same.
  expect_error(add_server_entry(store.db, fixed_clock(), "history", "10.0.0.5:27015", "Relabel"),
               "В списке уже 100 серверов");
  expect_error(add_history_entry(store.db, fixed_clock(), "10.0.1.1:27015", ""), "В списке уже 100 серверов");
  const auto history = store.list("history");
  EXPECT_EQ(history.size(), 100u);
  // Addresses 0 to 99 were added in order and are listed newest first, so number 5 is at index 99
  // - 5 = 94. Its old label shows that the refused call changed nothing.
  EXPECT_EQ(history[94].label, "Server");
  EXPECT_EQ(history[94].address, "10.0.0.5:27015");

  // The limit counts one list at a time, so a full history does not block this one.
  EXPECT_TRUE(add_server_entry(store.db, fixed_clock(), "lan", "10.0.1.1:27015", ""));
}

TEST(ListServerEntries, GivesTheNewest100OfOneListNewestFirst) {
  Store store;
  // More rows than the launcher itself lets in, as an older version may have left them.
  for (int i = 0; i < 105; ++i) {
    // Inserts directly, since add_server_entry stops at 100. Every row gets the same creation
    // time, so the expected order can come only from the ids.
    Statement insert(store.db,
                     "INSERT INTO server_entries (list_name, address, label, created_at) "
                     "VALUES ('lan', ?1, 'x', '0')");
    ASSERT_TRUE(insert.bind_text(1, "10.0.0." + std::to_string(i) + ":27015"));
    ASSERT_EQ(insert.step(), Statement::Step::Done);
  }
  // Newer than all the others but in another list, so it must neither appear below nor take one of
  // the 100 places.
  ASSERT_TRUE(add_history_entry(store.db, fixed_clock(), "10.9.9.9:27015", "Elsewhere"));

  const auto lan = store.list("lan");
  ASSERT_EQ(lan.size(), 100u);
  EXPECT_EQ(lan.front().address, "10.0.0.104:27015");
  // Of the rows 0 to 104 the newest 100 are 104 down to 5; the five oldest are left out.
  EXPECT_EQ(lan.back().address, "10.0.0.5:27015");
  for (std::size_t i = 1; i < lan.size(); ++i) EXPECT_GT(lan[i - 1].id, lan[i].id);
  expect_error(list_server_entries(store.db, "LAN"), "Неизвестный список серверов");
}

TEST(ServerEntries, DeletingByIdOrFromHistoryTouchesOnlyThatRow) {
  Store store;
  const auto favorite = add_server_entry(store.db, fixed_clock(), "favorite", "10.0.0.1:27015", "");
  const auto history = add_server_entry(store.db, fixed_clock(), "history", "10.0.0.1:27015", "");
  const auto lan = add_server_entry(store.db, fixed_clock(), "lan", "10.0.0.2:27015", "");
  ASSERT_TRUE(favorite && history && lan);

  EXPECT_TRUE(delete_server_entry(store.db, lan->id));
  // Deleting an id that does not exist, or a negative one, counts as success, so a repeated delete
  // is no error.
  EXPECT_TRUE(delete_server_entry(store.db, lan->id + 100));
  EXPECT_TRUE(delete_server_entry(store.db, -3));
  EXPECT_TRUE(store.list("lan").empty());

  // The address is parsed before anything is deleted, and a text without a port fails with the
  // parser's sentence.
  expect_error(delete_history_entry(store.db, "10.0.0.1"),
               "Адрес мастер-сервера должен быть host:port");
  EXPECT_TRUE(delete_history_entry(store.db, "10.0.0.1:+027015"));
  EXPECT_TRUE(store.list("history").empty());
  // The same address in favourites is still there: deleting from history is limited to that one
  // list.
  EXPECT_EQ(addresses_of(store.list("favorite")), std::vector<std::string>{"10.0.0.1:27015"});
}

TEST(ServerEntries, StoreFailuresAnswerTheirSentences) {
  Store store;
  // Without the table every statement on it fails. List names and addresses below are valid, so
  // the sentences can only come from the store, and each operation has its own.
  store.run("DROP TABLE server_entries");
  expect_error(add_server_entry(store.db, fixed_clock(), "lan", "10.0.0.1:27015", ""),
               "Не удалось записать сервер");
  expect_error(list_server_entries(store.db, "lan"), "Не удалось прочитать список серверов");
  expect_error(delete_server_entry(store.db, 1), "Не удалось удалить сервер");
  expect_error(delete_history_entry(store.db, "10.0.0.1:27015"),
               "Не удалось удалить сервер из истории");
}

TEST(ServerEntry, AnswersMembersInDeclaredOrder) {
  const nlohmann::ordered_json json = ServerEntry{7, "lan", "10.0.0.1:27015", "Мой"};
  EXPECT_EQ(json.dump(), R"({"id":7,"listName":"lan","address":"10.0.0.1:27015","label":"Мой"})");
}
