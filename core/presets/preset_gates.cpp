#include "core/presets/preset_gates.h"

PresetBootstrapGate& preset_bootstrap_gate() {
  static PresetBootstrapGate gate;
  return gate;
}

bool bootstrap_is_running() {
  PresetBootstrapGate& gate = preset_bootstrap_gate();
  std::lock_guard<std::mutex> lock(gate.mutex);
  return gate.busy;
}

BootstrapGateHold::BootstrapGateHold() {
  PresetBootstrapGate& gate = preset_bootstrap_gate();
  std::lock_guard<std::mutex> lock(gate.mutex);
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

std::unique_lock<std::mutex> lock_preset_files() {
  static std::mutex preset_files;
  return std::unique_lock<std::mutex>(preset_files);
}
