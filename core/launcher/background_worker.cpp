#include "core/launcher/background_worker.h"

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "core/game_folder/game_folder.h"
#include "core/net/downloader.h"
#include "core/profiles/play_time.h"
#include "core/site/telemetry_flush.h"
#include "core/store/app_state.h"
#include "platform/clock.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kTickPause = std::chrono::seconds(2);
// A tick that comes late (the machine slept, a flush or a download held the thread) counts as
// no more than this.
constexpr std::uint64_t kMaxSecondsPerTick = 10;
constexpr std::uint32_t kTicksPerFlush = 15;
constexpr std::uint64_t kMaxJobDownloadBytes = 200ull * 1024 * 1024;

struct PendingJob {
  std::int64_t id = 0;
  std::string kind;
  std::string payload;
};

// The oldest pending job, marked running; nothing when there is none or it cannot be claimed.
std::optional<PendingJob> claim_next_job(Connection& db, const AppClock& clock) {
  Statement select(db, "SELECT id, kind, payload FROM jobs WHERE state = 'pending' "
                       "ORDER BY id LIMIT 1");
  if (!select.is_prepared() || select.step() != Statement::Step::Row) return std::nullopt;
  PendingJob job{select.column_int64(0), select.column_text(1).value_or(""),
                 select.column_text(2).value_or("")};
  // RETURNING yields a row only when the update took the job, so a job that is no longer
  // pending is never run twice.
  Statement claim(db, "UPDATE jobs SET state = 'running', updated_at = ?1 "
                      "WHERE id = ?2 AND state = 'pending' RETURNING id");
  if (!claim.is_prepared() || !claim.bind_text(1, unix_time_text(clock)) ||
      !claim.bind_int64(2, job.id) || claim.step() != Statement::Step::Row ||
      claim.step() != Statement::Step::Done) {
    return std::nullopt;
  }
  return job;
}

Result<void> run_job(const AppState& state, const PendingJob& job) {
  if (job.kind != "download") return CoreError{"Неизвестная задача"};
  const CoreError damaged{"Повреждённая задача"};
  const auto parsed = parse_json_text(job.payload);
  if (!parsed || !parsed->value.is_object()) return damaged;
  const nlohmann::ordered_json& payload = parsed->value;
  const auto url = payload.find("url");
  const auto destination = payload.find("destination");
  if (url == payload.end() || !url->is_string() || destination == payload.end() ||
      !destination->is_string()) {
    return damaged;
  }
  DownloadRequest request{url->get_ref<const std::string&>(),
                          destination->get_ref<const std::string&>(), std::nullopt};
  if (const auto digest = payload.find("sha256"); digest != payload.end() && digest->is_string()) {
    request.sha256 = digest->get_ref<const std::string&>();
  }
  const AppClock& clock = state.environment.clock;
  auto downloaded = download_file(
      state.downloads_dir, request, kMaxJobDownloadBytes,
      [](std::uint64_t, std::optional<std::uint64_t>) {},
      [&clock](std::chrono::seconds pause) { clock.pause(pause); });
  if (!downloaded) return downloaded.error();
  return {};
}

void run_next_job(AppState& state) {
  const AppClock& clock = state.environment.clock;
  const std::optional<PendingJob> job = claim_next_job(wait_for_database(state).db(), clock);
  if (!job) return;
  // A download may take minutes: the store stays free for the commands meanwhile.
  const auto outcome = run_job(state, *job);
  (void)finish_job(wait_for_database(state).db(), clock, job->id, outcome ? "done" : "failed",
                   outcome ? std::nullopt : std::optional<std::string>(outcome.error().message));
}

}  // namespace

void count_play_time(AppState& state, PlayTimeTracker& tracker, const fs::path& proc_root,
                     std::chrono::steady_clock::time_point now, std::int64_t unix_seconds) {
  if (!is_game_seen_running(game_state(proc_root))) {
    tracker.last_seen.reset();
    return;
  }
  std::uint64_t seconds = 0;
  if (tracker.last_seen && now > *tracker.last_seen) {
    const auto elapsed = std::chrono::floor<std::chrono::seconds>(now - *tracker.last_seen);
    seconds = std::min(static_cast<std::uint64_t>(elapsed.count()), kMaxSecondsPerTick);
  }
  tracker.last_seen = now;
  if (seconds == 0) return;
  // The worker waits as long as a command holds the store; it has nothing better to do.
  add_play_time(wait_for_database(state).db(), seconds, unix_seconds);
}

void run_worker_tick(AppState& state, WorkerState& worker,
                     std::chrono::steady_clock::time_point now) {
  const AppEnvironment& environment = state.environment;
  count_play_time(state, worker.play_time, environment.proc_root, now,
                  unix_seconds(environment.clock));
  ++worker.tick;
  if (worker.tick % kTicksPerFlush == 0) flush_telemetry(state);
  run_next_job(state);
}

void run_background_worker(AppState& state) {
  WorkerState worker;
  for (;;) {
    state.environment.clock.pause(kTickPause);
    // Elapsed play time is measured on the monotonic clock, so that a wall clock set back or
    // forward never counts hours that were not played; the day comes from the state's clock.
    run_worker_tick(state, worker, std::chrono::steady_clock::now());
  }
}
