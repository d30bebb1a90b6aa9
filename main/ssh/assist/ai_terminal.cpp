/*
 * Keeps the exchanges of all hosts in one sealed JSON object, keyed by host id, each value an
 * array of role and content pairs. Load and Save both open the whole document through ReadDoc;
 * Save changes one host's entry and writes everything back. One static mutex, shared by all
 * instances because they share the file, covers each of these cycles and the deletion.
 */
#include "main/ssh/assist/ai_terminal.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "platform/files.h"

namespace Pylonar::Ssh {

namespace fs = std::filesystem;
using Doc = nlohmann::json;

std::mutex AiTerminal::mu_;

namespace {

// The whole document, opened; an empty object when there is none or it cannot be read.
Doc ReadDoc(const Hosts::Vault& vault, const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return Doc::object();
  try {
    auto raw = Sys::ReadWholeFile(path);
    if (!raw) throw std::runtime_error("cannot read the file");
    Doc doc = Doc::parse(vault.Open(*raw));
    // Thrown here so that a wrong root type ends in the same catch as bad JSON: logged, then read
    // as no history.
    if (!doc.is_object()) throw std::runtime_error("not a JSON object");
    return doc;
  } catch (const std::exception& e) {
    Base::Platform::Log(std::string("AI history: the file could not be read: ") + e.what());
    return Doc::object();
  }
}

}  // namespace

fs::path AiTerminal::Path() { return Hosts::Vault::DataFolder() / FileName; }

std::vector<AiMessage> AiTerminal::Load(const std::string& hostId) const {
  std::lock_guard lock(mu_);
  Doc doc = ReadDoc(vault_, Path());
  std::vector<AiMessage> list;
  auto it = doc.find(hostId);
  if (it == doc.end() || !it->is_array()) return list;
  for (const Doc& m : *it) {
    if (!m.is_object()) continue;
    auto role = m.find("role"), content = m.find("content");
    if (role == m.end() || content == m.end() || !role->is_string() || !content->is_string()) continue;
    if (*role != "user" && *role != "assistant") continue;
    list.push_back({role->get<std::string>(), content->get<std::string>()});
  }
  return list;
}

void AiTerminal::Save(const std::string& hostId, const std::vector<AiMessage>& messages) {
  // Held from the read to the write: two saves for different hosts would otherwise each write back
  // a document without the other's change.
  std::lock_guard lock(mu_);
  Doc doc = ReadDoc(vault_, Path());
  if (messages.empty()) {
    doc.erase(hostId);
  } else {
    Doc list = Doc::array();
    // With 205 messages and 200 kept, from is 5 and indices 5 to 204 are stored. The comparison
    // comes first because the unsigned subtraction would wrap for a shorter list.
    size_t from = messages.size() > KeptMessages ? messages.size() - KeptMessages : 0;
    for (size_t i = from; i < messages.size(); ++i)
      list.push_back({{"role", messages[i].Role}, {"content", messages[i].Content}});
    doc[hostId] = list;
  }
  // Terminal output may hold bytes that are not valid UTF-8; the replace handler substitutes them
  // where the default one would throw and lose the save.
  Hosts::Vault::WriteFileAtomic(Path(), vault_.Seal(doc.dump(-1, ' ', false, Doc::error_handler_t::replace)));
}

void AiTerminal::ClearHistory() {
  std::lock_guard lock(mu_);
  std::error_code ec;
  fs::remove(Path(), ec);
}

}  // namespace Pylonar::Ssh
