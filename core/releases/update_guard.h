// update_guard.h: what the launcher and client updates share: one update at a time, the rule on
// updates the page starts by itself, the frame their bodies run in, and their answer. The
// update bodies are their own modules'.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/result.h"

struct UpdateSummary {
  std::optional<std::uint64_t> changed_files;
  std::optional<std::uint64_t> preserved_files;
};

// {"changedFiles":…,"preservedFiles":…}, a number or null each.
void to_json(nlohmann::ordered_json& json, const UpdateSummary& summary);

// Error: "Автоматические обновления отключены" for an automatic update while they are off.
Result<void> ensure_auto_update_allowed(bool auto_update, bool automatic);

enum class UpdateKind { Client, Launcher };

// Runs `body` only when no other update runs ("Уже выполняется обновление" at once otherwise),
// and lets the next one start however it ends. A body that throws answers "Обновление клиента
// прервано" or "Подготовка обновления лаунчера прервана", by `kind`.
Result<UpdateSummary> run_update_body(UpdateKind kind,
                                      const std::function<Result<UpdateSummary>()>& body);
