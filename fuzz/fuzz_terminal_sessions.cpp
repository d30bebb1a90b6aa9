// The terminal client's sessions, as a registry export or as a session file in its folder:
// every imported host has an address and a valid UTF-8 name.
#include <fstream>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_import.h"
#include "fuzz/fuzz_env.h"
#include "main/import/host_import.h"

using namespace Pylonar;
using namespace Pylonar::Import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto home = Fuzz::PrivateDataHome();
  if (size == 0) return 0;
  std::string_view body = Fuzz::Text(data + 1, size - 1);
  try {
    if (data[0] & 1) {
      // A registry export.
      auto file = home / "sessions.reg";
      std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
      Fuzz::CheckImported(Importers::FromTerminalSessions(file));
    } else {
      // A session folder with one file; its name is the input's first line (percent-encoded
      // or raw bytes, as the client writes it), the rest its content.
      auto folder = home / "sessions";
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      std::filesystem::create_directories(folder);
      auto nl = body.find('\n');
      std::string name(body.substr(0, std::min<size_t>(nl, 200)));
      std::erase_if(name, [](char c) { return c == '/' || c == '\0'; });
      if (name.empty() || name == "." || name == "..") name = "session";
      std::ofstream(folder / name, std::ios::binary) << (nl == std::string_view::npos ? "" : body.substr(nl + 1));
      Fuzz::CheckImported(Importers::FromTerminalSessionsFolder(folder));
    }
  } catch (const Importers::Unreadable& e) {
    Fuzz::CheckRefused(e);
  }
  return 0;
}
