/*
 * Lets one bootstrap body run at a time and hands its outcome to the callers that came meanwhile.
 * run_bootstrap_alone either waits or builds a BootstrapGateHold under the gate's mutex, then runs
 * the body unlocked; the hold's destructor publishes the outcome and wakes the waiters. The preset
 * files have a separate mutex, kept in AppState.
 */
#include "core/presets/preset_gates.h"

#include "core/store/app_state.h"

#include <cassert>

PresetBootstrapGate& preset_bootstrap_gate() {
  static PresetBootstrapGate gate;
  return gate;
}

bool bootstrap_is_running() {
  PresetBootstrapGate& gate = preset_bootstrap_gate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  return gate.busy;
}

BootstrapGateHold::BootstrapGateHold()
    : BootstrapGateHold(std::unique_lock<std::mutex>(preset_bootstrap_gate().mutex)) {}

BootstrapGateHold::BootstrapGateHold([[maybe_unused]] const std::unique_lock<std::mutex>& held) {
  assert(held.owns_lock() && held.mutex() == &preset_bootstrap_gate().mutex);
  PresetBootstrapGate& gate = preset_bootstrap_gate();
  gate.busy = true;
  gate.last_outcome.reset();
}

BootstrapGateHold::~BootstrapGateHold() {
  PresetBootstrapGate& gate = preset_bootstrap_gate();
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.busy = false;
    gate.last_outcome = std::move(outcome_);
  }
  gate.finished.notify_all();
}

Result<PresetState> run_bootstrap_alone(const std::function<Result<PresetState>()>& body) {
  PresetBootstrapGate& gate = preset_bootstrap_gate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  if (gate.busy) {
    gate.finished.wait(lock, [&gate] { return !gate.busy; });
    if (gate.last_outcome) return *gate.last_outcome;
    return CoreError{"Установка клиента прервана"};
  }
  // Testing busy and setting it happen under one lock, so two callers cannot both start a body.
  BootstrapGateHold hold(lock);
  // Must come before the body: the hold's destructor locks the same mutex.
  lock.unlock();
  Result<PresetState> outcome = body();
  hold.set_outcome(outcome);
  return outcome;
}

std::unique_lock<std::mutex> lock_preset_files(AppState& state) {
  return std::unique_lock<std::mutex>(state.preset_files_mutex);
}
