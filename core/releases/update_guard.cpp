#include "core/releases/update_guard.h"

#include <atomic>

namespace {

using Json = nlohmann::ordered_json;

// Set while a launcher or client update body runs; no other work looks at it.
std::atomic<bool> update_in_progress = false;

// Holds the flag from a won claim until the body ends, a throw included.
class UpdateClaim {
 public:
  UpdateClaim() {
    bool expected = false;
    won_ = update_in_progress.compare_exchange_strong(expected, true);
  }
  UpdateClaim(const UpdateClaim&) = delete;
  UpdateClaim& operator=(const UpdateClaim&) = delete;
  ~UpdateClaim() {
    if (won_) update_in_progress.store(false);
  }
  bool won() const { return won_; }

 private:
  bool won_ = false;
};

Json optional_count(const std::optional<std::uint64_t>& count) {
  return count ? Json(*count) : Json(nullptr);
}

}  // namespace

void to_json(Json& json, const UpdateSummary& summary) {
  json = Json{{"changedFiles", optional_count(summary.changed_files)},
              {"preservedFiles", optional_count(summary.preserved_files)}};
}

Result<void> ensure_auto_update_allowed(bool auto_update, bool automatic) {
  if (automatic && !auto_update) return CoreError{"Автоматические обновления отключены"};
  return {};
}

Result<UpdateSummary> run_update_body(UpdateKind kind,
                                      const std::function<Result<UpdateSummary>()>& body) {
  const UpdateClaim claim;
  if (!claim.won()) return CoreError{"Уже выполняется обновление"};
  try {
    return body();
  } catch (...) {
    return CoreError{kind == UpdateKind::Client ? "Обновление клиента прервано"
                                                : "Подготовка обновления лаунчера прервана"};
  }
}
