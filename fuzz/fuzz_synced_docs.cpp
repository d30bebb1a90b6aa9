// Documents another device of the account syncs to this PC: a macro document and the AI keys
// document. Checks that a synced macro's stored form reads back the same, that it never arrives
// with a schedule or without this PC's copied-from mark, and that an AI keys document neither
// picks the active entry nor gives any entry an address the person did not agree to.
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_env.h"
#include "main/base/json_fields.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/hosts/vault.h"
#include "main/macros/macro.h"
#include "main/ssh/assist/ai_key_store.h"

using namespace Pylonar;

namespace {

void MacroDocument(std::string_view text, bool haveLocal) {
  // As the sync reads a document: through the limited reader.
  const auto doc = Base::JsonFields::Read<nlohmann::json>(text);
  if (!doc.is_object() || !doc.contains(Cloud::DocSync::MacroMember)) return;
  Macros::Macro synced;
  try {
    synced = Macros::Macro::FromJson(nlohmann::ordered_json::parse(doc[Cloud::DocSync::MacroMember].dump()));
  } catch (const Macros::MacroFormatError&) {
    return;
  }
  // The stored form is stable (a schedule that never runs is stored as none).
  const auto once = synced.ToJson();
  FUZZ_CHECK(Macros::Macro::FromJson(once).ToJson() == once);
  std::optional<Macros::Macro> local;
  if (haveLocal) {
    local = synced;
    local->FromHost = "this PC's mark";
    Macros::MacroSchedule every;
    every.Mode = Macros::MacroSchedule::Modes::EVERY;
    every.EveryMinutes = 7;
    local->Schedule = every;
  }
  Macros::Macro kept = synced;
  Cloud::DocSync::KeepLocalMarks(local, kept);
  if (!local) {
    FUZZ_CHECK(!kept.Schedule);
    FUZZ_CHECK(kept.FromHost == synced.FromHost);
  } else {
    FUZZ_CHECK(kept.FromHost == local->FromHost);
    // Only the schedule could differ from the local copy: it keeps this PC's.
    FUZZ_CHECK(kept.Schedule == local->Schedule);
  }
  // New steps from elsewhere: whatever the document says, no schedule.
  Macros::Macro changed = synced;
  changed.Name += "+";
  if (local) {
    Cloud::DocSync::KeepLocalMarks(local, changed);
    FUZZ_CHECK(!changed.Schedule);
  }
}

void AiDocument(std::string_view text) {
  static Hosts::Vault vault;
  static constexpr const char* Own = "https://own.example/v1";
  Ssh::AiKeyStore store(vault);
  store.Clear();
  store.Put({"k1", "Work", "custom", "sk-work", "m", Own});
  store.Put({"k2", "Home", "custom", "sk-home", "m", Own});
  store.SetActive("k2");
  try {
    store.Import(std::string(text));
  } catch (const std::invalid_argument&) {
    return;
  }
  bool k2 = false;
  for (const auto& e : store.Entries()) {
    // Without the person's yes no entry moves, and a new one has no address at all.
    FUZZ_CHECK(e.Address.empty() || e.Address == Own);
    k2 = k2 || e.Id == "k2";
  }
  if (k2) {
    FUZZ_CHECK(store.Active() && store.Active()->Id == "k2");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::PrivateDataHome();
  if (size == 0 || size > 65536) return 0;
  const std::string_view text = Fuzz::Text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: MacroDocument(text, false); break;
    case 1: MacroDocument(text, true); break;
    default: AiDocument(text); break;
  }
  return 0;
}
