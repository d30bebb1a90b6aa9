// The macro store (every saved host's list of macros, in one file) and the run history (the
// newest finished runs, in a second file).
//
// Both follow the stores' pattern: one instance for the run, the whole content in memory, one
// private lock, and one change routine that applies an edit, writes the whole file atomically
// and then raises Changed outside the lock, on the changing thread. A failed write is logged
// and the in-memory content stays the truth for the rest of the run. Readers get new lists;
// the records inside are shared and treated as immutable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/macros/macro.h"

namespace Pylonar::Macros {

struct MacroLog {
  enum class Vias : int32_t { DIRECT = 0, SCHEDULE = 1, CHAIN = 2, GESTURE = 3, DECK = 4, BAR = 5 };
  enum class Results : int32_t { DONE = 0, STOPPED = 1, DISCONNECTED = 2, SKIPPED = 3, NOT_FOUND = 4 };

  int64_t TimeMs = 0;       // start of the run, Unix ms
  std::string HostId;
  std::string MacroId;
  std::string MacroName;    // at the time of the run
  Vias Via = Vias::DIRECT;
  Results Result = Results::DONE;
  int32_t Done = 0;         // step groups completed
  int32_t Total = 0;        // step groups of the macro
  int64_t DurationMs = 0;

  MacroLog() = default;
  MacroLog(int64_t timeMs, std::string hostId, std::string macroId, std::string macroName, Vias via, Results result,
           int32_t done, int32_t total, int64_t durationMs)
      : TimeMs(timeMs), HostId(std::move(hostId)), MacroId(std::move(macroId)), MacroName(std::move(macroName)),
        Via(via), Result(result), Done(done), Total(total), DurationMs(durationMs) {}

  nlohmann::ordered_json ToJson() const;
  // Throws MacroFormatError when a text member holds another JSON type.
  static MacroLog FromJson(const nlohmann::ordered_json& o);

  bool operator==(const MacroLog&) const = default;
};

class MacroHistory {
 public:
  static constexpr const char* FileName = "macro_history.json";
  static constexpr size_t MaxEntries = 100;
  using List = std::vector<MacroLog>;

  // The one history, loaded from its file on first use.
  static MacroHistory& Instance();

  // The entries of that host, newest first.
  List For(const std::string& hostId);
  // Every entry, newest first.
  List Entries();
  // Puts the entry first and keeps at most MaxEntries.
  void Add(const MacroLog& entry);
  void RemoveFor(const std::string& hostId);
  // The change routine: replaces the entries by edit(entries) and writes the file.
  void Change(const std::function<List(const List&)>& edit);

  boost::signals2::signal<void()>& Changed() { return changed_; }

 private:
  MacroHistory();
  std::mutex mu_;
  std::filesystem::path path_;
  List entries_;
  boost::signals2::signal<void()> changed_;
};

class MacroStore {
 public:
  static constexpr const char* FileName = "macros.json";
  using List = std::vector<Macro>;
  // Host Id -> that host's macros in the person's order. A host with no macros has no entry.
  using Map = std::map<std::string, List>;

  // The one store, loaded from its file on first use.
  static MacroStore& Instance();

  List ForHost(const std::string& hostId);
  Map Snapshot();
  void Add(const std::string& hostId, const Macro& macro);
  // Removes every macro of the host with that Id.
  void Remove(const std::string& hostId, const std::string& macroId);
  // Swaps every macro of the host whose Id matches; the list stays as it was when none does.
  void Replace(const std::string& hostId, const Macro& macro);
  // A change from the cloud sync: none removes that Id; a macro replaces the first macro with
  // that Id in place or is appended. Announced with fromSync = true.
  void Apply(const std::string& hostId, const std::string& macroId, const std::optional<Macro>& macro);
  // The change routine.
  void Change(const std::string& hostId, const std::function<List(const List&)>& edit, bool fromSync);

  // Argument: true when the change came from the cloud sync (Apply).
  boost::signals2::signal<void(bool)>& Changed() { return changed_; }

 private:
  MacroStore();
  std::mutex mu_;
  std::filesystem::path path_;
  Map hosts_;
  boost::signals2::signal<void(bool)> changed_;
};

}  // namespace Pylonar::Macros
