// The page's short commands while the launcher works: 1,000 read_preferences calls from four
// clients over the headless host on an idle launcher, during a 2,000-file catalog install and
// during a preset restore whose archive download is held; how many answered
// "База лаунчера занята", and their latency's median and 99th percentile. Prints figures; never
// fails a build.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/headless/headless_host.h"
#include "tests/core/presets/preset_restore_fixture.h"
#include "tests/peers/file_server_peer.h"
#include "tests/sha256_text.h"
#include "tests/support/zip_builder.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 4;
constexpr int kCallsPerClient = 250;
// Looked for anywhere in the body of an answer whose status is not 200; this text alone tells a
// busy launcher from another error.
constexpr const char kBusy[] = "База лаунчера занята";

// busy and failed never count the same call, and a call answered with 200 adds to neither. millis
// holds every call's time, whatever its outcome.
struct Figures {
  int busy = 0;
  int failed = 0;
  std::vector<double> millis;
};

// kClients clients, each calling read_preferences kCallsPerClient times in a row.
Figures read_preferences_calls(const HeadlessHost& host) {
  // One slot for each client, so the threads need no lock. The vector has its full size before the
  // first thread starts, so the references they hold stay valid.
  std::vector<Figures> per_client(kClients);
  std::vector<std::thread> clients;
  for (Figures& figures : per_client) {
    clients.emplace_back([&host, &figures] {
      httplib::Client client("127.0.0.1", host.port());
      // A call with no answer within this time comes back empty and counts as failed, not busy.
      client.set_read_timeout(std::chrono::seconds(60));
      const httplib::Headers key{{"X-Orvanix-Key", host.invoke_key()}};
      for (int i = 0; i < kCallsPerClient; ++i) {
        const auto start = Clock::now();
        const auto answer = client.Post("/ipc/read_preferences", key, "{}", "application/json");
        // Recorded before the outcome is looked at, so refused and failed calls weigh on the
        // percentiles too.
        figures.millis.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!answer) {
          ++figures.failed;
        } else if (answer->status != 200) {
          answer->body.find(kBusy) != std::string::npos ? ++figures.busy : ++figures.failed;
        }
      }
    });
  }
  // The slots may be read only after every thread has ended.
  for (std::thread& client : clients) client.join();
  Figures all;
  for (const Figures& figures : per_client) {
    all.busy += figures.busy;
    all.failed += figures.failed;
    all.millis.insert(all.millis.end(), figures.millis.begin(), figures.millis.end());
  }
  // print picks percentiles by position, so it relies on this order.
  std::sort(all.millis.begin(), all.millis.end());
  return all;
}

void print(const char* scene, const Figures& figures, const char* note) {
  // The position is rounded down: of 1,000 sorted times, p50 is index 499 (0.5 * 999 = 499.5) and
  // p99 is index 989 (989.01). There must be at least one time.
  const auto at = [&](double share) {
    return figures.millis[static_cast<std::size_t>(share * (figures.millis.size() - 1))];
  };
  std::printf("%-44s calls %zu  busy %d  other errors %d  p50 %.2f ms  p99 %.2f ms  %s\n", scene,
              figures.millis.size(), figures.busy, figures.failed, at(0.5), at(0.99), note);
}

// Sends one long command and waits for it, up to ten minutes. Returns the status and the first 80
// bytes of the body for printing, or "no answer" when the request itself failed.
std::string post(const HeadlessHost& host, const std::string& command, const std::string& body) {
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(std::chrono::minutes(10));
  const auto answer = client.Post(("/ipc/" + command).c_str(),
                                  {{"X-Orvanix-Key", host.invoke_key()}}, body, "application/json");
  return answer ? std::to_string(answer->status) + " " + answer->body.substr(0, 80) : "no answer";
}

// The catalog's 2,000 files of 5 kB each.
std::string catalog_archive() {
  std::vector<CraftedZipEntry> entries;
  for (int i = 0; i < 2000; ++i) {
    char name[64];
    // A hundred files to a folder, bench00 to bench19: file 1234 is bench12/f1234.wav, filled with
    // 'm' as 1234 % 26 is 12.
    std::snprintf(name, sizeof name, "cstrike/sound/bench%02d/f%04d.wav", i / 100, i);
    entries.push_back(zip_file(name, std::string(5000, static_cast<char>('a' + i % 26))));
  }
  return build_zip(entries);
}

}  // namespace

int main() {
  {
    // The folder is declared before the state and the host, so it is removed after both are gone.
    TempFolder folder;
    auto state = make_state(folder.path());
    state->environment.clock = system_clock();
    HeadlessHost host;
    host.app().state = state.get();
    // Port 0 lets the system choose a free one; the clients ask host.port() for it afterwards.
    if (!host.bind(0) || !host.start_serving()) return 1;
    // The baseline, taken before any long command is sent, to compare the later two scenes with.
    print("idle launcher", read_preferences_calls(host), "");

    const fs::path game = fs::canonical(make_game_folder(folder.path() / "game", "\n"));
    const std::string archive = catalog_archive();
    FileServerPeer server(FileServerBehaviour{.file = archive});
    // The hash and size come from the same bytes that the file server hands out, so the request
    // describes the download exactly.
    const nlohmann::ordered_json request{{"path", game.string()},
                                         {"owner", "01ARZ3NDEKTSV4RRFFQ69G5FAV"},
                                         {"fileUrl", server.url("/files/mod.zip")},
                                         {"sha256", sha256_text(archive)},
                                         {"size", archive.size()},
                                         {"backgroundOnly", false}};
    std::atomic<bool> installing = true;
    // Runs in its own thread because post blocks until the install is answered. It uses this
    // block's locals by reference, so install.get() must come before they go.
    auto install = std::async(std::launch::async, [&] {
      const std::string answer = post(host, "install_catalog_file", request.dump());
      installing = false;
      return answer;
    });
    const Figures during = read_preferences_calls(host);
    // Read before install.get(), after which the flag is always false. True means that the install
    // had not yet been answered when the last call ended.
    const bool overlapped = installing;
    const std::string answer = install.get();
    print("during a 2,000-file catalog install", during,
          overlapped ? "(the install ran through every call)" : "(the install ended first)");
    std::printf("  install answered: %s\n", answer.c_str());
    host.stop();
  }
  {
    // The fixture keeps a pointer to the gate, so the gate is declared first and destroyed last.
    Gate gate;
    PresetRestoreFixture fixture(&gate);
    fixture.lay();
    fixture.state->environment.clock = system_clock();
    HeadlessHost host;
    host.app().state = fixture.state.get();
    if (!host.bind(0) || !host.start_serving()) return 1;
    auto restore = std::async(std::launch::async, [&] {
      return post(host, "restore_game",
                  nlohmann::ordered_json{{"path", fixture.game.string()}}.dump());
    });
    // Bounds the wait below: if the restore never asks for the archive, measuring goes on after a
    // minute instead of hanging.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // True once the site has recorded a request for the held archive, which shows that the restore
    // has reached its download.
    const auto asked = [&] {
      for (const RecordedRequest& r : fixture.site->requests()) {
        if (r.path == PresetRestoreFixture::held_archive_path()) return true;
      }
      return false;
    };
    while (!asked() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    print("during a held preset download (restore)", read_preferences_calls(host), "");
    // Must come after the measured calls and before restore.get(), which would otherwise wait on a
    // download that is still held.
    gate.open();
    std::printf("  restore answered: %s\n", restore.get().c_str());
    host.stop();
  }
  return 0;
}
