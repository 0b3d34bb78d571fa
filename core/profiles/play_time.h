// play_time.h: the play-time settings (playtime_seconds, playtime_days) and the rank the player
// reads from them. Measuring how long the game ran is the background worker's part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/store/store.h"

struct PlayTimeDay {
  std::uint64_t day = 0;  // whole days since 1970-01-01 UTC
  std::uint64_t seconds = 0;
};

struct RankState {
  int rank = 1;
  std::string name;
  double total_hours = 0;
  double into_hours = 0;
  double need_hours = 0;
  double week_hours = 0;
  std::string color;
};

void to_json(nlohmann::ordered_json& json, const RankState& rank);

// Items "day:seconds" joined by ",", in stored order, repeated days kept; an item that does not
// read is left out. No row: no items. Errors: read_setting's.
Result<std::vector<PlayTimeDay>> read_playtime_days(Connection& db);

// Adds `seconds` to the total and to today's item (the first one; a new item goes last), and
// drops the items of days 14 or more before today. A total that cannot be stored leaves the days
// alone; every error is dropped.
void add_play_time(Connection& db, std::uint64_t seconds, std::int64_t unix_seconds);

// The rank of the stored total, and the play time of today and the six days before it (later
// days included). Malformed values count as nothing. Errors: read_setting's.
Result<RankState> read_rank_state(Connection& db, std::int64_t unix_seconds);
