/*
 * Thins out one collection's upload list in place before it is sent; uploads that are not marked
 * deletions stay in it.
 */
#include "main/cloud/sync/held_deletions.h"

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/cloud/account/account.h"
#include "main/cloud/sync/doc_sync.h"

namespace Pylonar::Cloud {

void HeldDeletions::Confirm() {
  confirmed_ = true;
  account_.Loop().Nudge("deletions confirmed");
}

void HeldDeletions::Hold(const std::string& collection, std::vector<nlohmann::json>& uploads, size_t synced,
                         bool storeFailed) {
  auto deletion = [](const nlohmann::json& u) { return Base::JsonFields::Flag(u, DocSync::LocalDeletion); };
  int deletions = 0;
  for (const auto& u : uploads) deletions += deletion(u);
  // With 9 synced, 5 deletions are mass (10 > 9); with 10 they are not.
  bool mass = deletions >= MassDeleteMin && deletions * 2 > static_cast<int>(synced);
  if (deletions == 0 || (!mass && !storeFailed)) return;
  // The exchange uses the confirmation up. A failed store skips it, so its pass leaves the
  // confirmation for a later mass deletion.
  if (!storeFailed && confirmed_.exchange(false)) return;
  std::erase_if(uploads, deletion);
  bool report;
  {
    std::lock_guard lock(mu_);
    report = reported_[collection] != deletions;
    reported_[collection] = deletions;
  }
  if (!report) return;
  Base::App::Log("cloud: " + std::to_string(deletions) + " deletions of " + collection + " held back" +
                 (storeFailed ? " (the store did not load)" : " until confirmed"));
  // Raised after mu_ is released, so a slot may call back into Hold.
  Held(collection, deletions);
}

}  // namespace Pylonar::Cloud
