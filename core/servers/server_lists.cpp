/*
 * Keeps saved servers in the table server_entries through prepared SQLite statements. Adding runs
 * in a fixed order: list name, address, label, room in the list, write, then a read of the stored
 * row, so bad input is refused before the database is touched. Addresses are normalised before
 * they are stored or matched, so different spellings of one port meet in one row. A statement that
 * fails to prepare, bind or step becomes a single sentence for the caller.
 */
#include "core/servers/server_lists.h"

#include <optional>

#include "core/servers/server_address.h"

namespace {

constexpr std::int64_t kListLimit = 100;
constexpr std::size_t kLabelLimit = 64;

Result<void> check_server_list_name(std::string_view name) {
  if (name != "favorite" && name != "history" && name != "lan") {
    return CoreError{"Неизвестный список серверов"};
  }
  return {};
}

// The columns id, list_name, address, label of the current row.
std::optional<ServerEntry> read_entry(const Statement& statement) {
  auto list_name = statement.column_text(1);
  auto address = statement.column_text(2);
  auto label = statement.column_text(3);
  if (!list_name || !address || !label) return std::nullopt;
  return ServerEntry{statement.column_int64(0), std::move(*list_name), std::move(*address),
                     std::move(*label)};
}

// An empty list still gives one row, holding 0, so nullopt means the query itself failed.
std::optional<std::int64_t> count_entries(Connection& db, std::string_view list_name) {
  Statement statement(db, "SELECT COUNT(*) FROM server_entries WHERE list_name = ?1");
  if (!statement.is_prepared() || !statement.bind_text(1, list_name) ||
      statement.step() != Statement::Step::Row) {
    return std::nullopt;
  }
  return statement.column_int64(0);
}

bool upsert_entry(Connection& db, const AppClock& clock, std::string_view list_name,
                  std::string_view address, std::string_view label) {
  // The conflict clause needs a unique index over list_name and address; SQLite refuses the
  // statement without one. On a conflict only the label changes, so id and created_at stay.
  Statement statement(db,
                      "INSERT INTO server_entries (list_name, address, label, created_at) "
                      "VALUES (?1, ?2, ?3, ?4) "
                      "ON CONFLICT(list_name, address) DO UPDATE SET label = excluded.label");
  // One full expression: a temporary from unix_time_text lives until step has run.
  return statement.is_prepared() && statement.bind_text(1, list_name) &&
         statement.bind_text(2, address) && statement.bind_text(3, label) &&
         statement.bind_text(4, unix_time_text(clock)) && statement.step() == Statement::Step::Done;
}

std::optional<ServerEntry> find_server_entry(Connection& db, std::string_view list_name,
                                             std::string_view address) {
  Statement statement(db,
                      "SELECT id, list_name, address, label FROM server_entries "
                      "WHERE list_name = ?1 AND address = ?2");
  if (!statement.is_prepared() || !statement.bind_text(1, list_name) ||
      !statement.bind_text(2, address) || statement.step() != Statement::Step::Row) {
    return std::nullopt;
  }
  return read_entry(statement);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const ServerEntry& entry) {
  json = nlohmann::ordered_json::object();
  json["id"] = entry.id;
  json["listName"] = entry.list_name;
  json["address"] = entry.address;
  json["label"] = entry.label;
}

// Rebuilding the text from the parsed parts gives the port one spelling: "host:+027015" becomes
// "host:27015". Letter case in the host is kept.
Result<std::string> normalize_server_address(std::string_view text) {
  auto address = parse_server_address(text);
  if (!address) return address.error();
  return address->host + ":" + std::to_string(address->port);
}

Result<ServerEntry> add_server_entry(Connection& db, const AppClock& clock,
                                     std::string_view list_name, std::string_view address,
                                     std::string_view label) {
  if (auto checked = check_server_list_name(list_name); !checked) return checked.error();
  auto normalized = normalize_server_address(address);
  if (!normalized) return normalized.error();
  std::string cleaned = clean_text(label, kLabelLimit);

  const CoreError failed{"Не удалось записать сервер"};
  const auto count = count_entries(db, list_name);
  if (!count) return failed;
  // Checked before the write: with 99 rows the hundredth is added, with 100 the call is refused.
  if (*count >= kListLimit) return CoreError{"В списке уже 100 серверов"};
  // A label of blanks or control characters is empty by now, so the entry still has something to
  // show.
  if (cleaned.empty()) cleaned = *normalized;
  if (!upsert_entry(db, clock, list_name, *normalized, cleaned)) return failed;
  // Read back because the write may have relabelled an older row, whose id is known only from the
  // table.
  auto entry = find_server_entry(db, list_name, *normalized);
  if (!entry) return failed;
  return std::move(*entry);
}

Result<void> add_history_entry(Connection& db, const AppClock& clock, std::string_view address,
                               std::string_view label) {
  auto entry = add_server_entry(db, clock, "history", address, label);
  if (!entry) return entry.error();
  return {};
}

Result<std::vector<ServerEntry>> list_server_entries(Connection& db, std::string_view list_name) {
  if (auto checked = check_server_list_name(list_name); !checked) return checked.error();
  const CoreError failed{"Не удалось прочитать список серверов"};
  // Ordered by id, so relabelling a server does not move it up the list.
  Statement statement(db,
                      "SELECT id, list_name, address, label FROM server_entries "
                      "WHERE list_name = ?1 ORDER BY id DESC LIMIT 100");
  if (!statement.is_prepared() || !statement.bind_text(1, list_name)) return failed;
  std::vector<ServerEntry> entries;
  for (auto step = statement.step(); step != Statement::Step::Done; step = statement.step()) {
    // A failure midway drops the rows already read, so a shortened list is not mistaken for the
    // full one.
    if (step == Statement::Step::Failed) return failed;
    auto entry = read_entry(statement);
    if (!entry) return failed;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<void> delete_server_entry(Connection& db, std::int64_t id) {
  Statement statement(db, "DELETE FROM server_entries WHERE id = ?1");
  if (!statement.is_prepared() || !statement.bind_int64(1, id) ||
      statement.step() != Statement::Step::Done) {
    return CoreError{"Не удалось удалить сервер"};
  }
  return {};
}

Result<void> delete_history_entry(Connection& db, std::string_view address) {
  // Normalised as on adding; otherwise "host:027015" would miss the row stored as "host:27015".
  auto normalized = normalize_server_address(address);
  if (!normalized) return normalized.error();
  Statement statement(db,
                      "DELETE FROM server_entries WHERE list_name = 'history' AND address = ?1");
  // A DELETE steps to Done whether or not a row matched, so removing an address that is not in the
  // history succeeds.
  if (!statement.is_prepared() || !statement.bind_text(1, *normalized) ||
      statement.step() != Statement::Step::Done) {
    return CoreError{"Не удалось удалить сервер из истории"};
  }
  return {};
}
