// preset_gates.h: the two holds of the presets: the process-wide gate that lets one preset
// bootstrap run at a time (and tells the others it runs), and the state's lock that keeps the
// preset files to one writer, so that two runs never resume one partial download or delete a source
// wallpaper the other is converting.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "core/presets/preset_state.h"

struct AppState;

struct PresetBootstrapGate {
  std::mutex mutex;
  std::condition_variable finished;
  bool busy = false;
  // A copy of the most recent bootstrap body's outcome, for the callers that waited for it.
  std::optional<Result<PresetState>> last_outcome;
};

PresetBootstrapGate& preset_bootstrap_gate();

// Whether a bootstrap body runs; the mutex is held only for the look.
bool bootstrap_is_running();

// A bootstrap body's hold on the gate: busy from construction, the old outcome emptied; the
// destructor records the outcome set (none when the body ended by a throw), clears busy and
// wakes the waiters, so a failing body never leaves the gate shut.
class BootstrapGateHold {
 public:
  BootstrapGateHold();
  // The same under the gate's mutex, already held by the caller.
  explicit BootstrapGateHold(const std::unique_lock<std::mutex>& held);
  BootstrapGateHold(const BootstrapGateHold&) = delete;
  BootstrapGateHold& operator=(const BootstrapGateHold&) = delete;
  ~BootstrapGateHold();

  void set_outcome(Result<PresetState> outcome) { outcome_ = std::move(outcome); }

 private:
  std::optional<Result<PresetState>> outcome_;
};

// The one way a bootstrap body runs: alone. A call that finds one running runs none, waits for it
// however long it takes and answers a copy of its outcome, "Установка клиента прервана" when it
// ended by a throw; such a throw passes on to the body's own caller once the waiters are released.
Result<PresetState> run_bootstrap_alone(const std::function<Result<PresetState>()>& body);

// Sole use of the state's preset files (downloads of manifests, archives and pictures, the asset and
// wallpaper folders, preset_defaults.json) until dropped; the appearance preparation holds it
// for its whole run, the bootstrap around its downloads and its cleanup. One lock for every code,
// since preset_defaults.json is one file whatever code it holds.
std::unique_lock<std::mutex> lock_preset_files(AppState& state);
