// The sync history of the account at the service: the days a person may go back to, the
// switch that keeps them, the documents deleted lately with a title read from their sealed
// text, a day's restore and a document's undelete (both wake the account loop, so that this
// PC takes them at once). Every outcome is a value or an error text for the history window.
// The calls block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Cloud {

class Account;

class SyncHistory {
 public:
  using Json = nlohmann::json;

  static constexpr const char* DaysPath = "/history/days";
  static constexpr const char* KeepPath = "/history/keep";
  static constexpr const char* RestorePath = "/history/restore";
  static constexpr const char* TrashPath = "/history/trash";
  static constexpr const char* UndeletePath = "/history/undelete";
  static constexpr const char* ErrorCodeMember = "errorCode";
  static constexpr const char* DaysMember = "days";
  static constexpr const char* DayMember = "day";
  static constexpr const char* LabelMember = "label";
  static constexpr const char* KeepMember = "keep";
  static constexpr const char* CountMember = "count";
  static constexpr const char* CollectionMember = "collection";
  static constexpr const char* DeletedAtMember = "deletedAt";
  // The error texts that are not the service's own.
  static constexpr const char* NotSignedInText = "not signed in";
  static constexpr const char* TooLargeText = "too large";
  static constexpr const char* NoKeyText = "no account key on this PC";
  static constexpr const char* StatusPrefix = "HTTP ";
  // The kinds of a deleted document, and how its title is put together.
  static constexpr const char* HostKind = "host";
  static constexpr const char* ForwardKind = "forward";
  static constexpr const char* MacroKind = "macro";
  static constexpr const char* OtherKind = "other";
  static constexpr const char* TitleSeparator = " / ";
  static constexpr const char* RuleSeparator = " -> ";

  struct HistoryDay {
    int32_t Day = 0;
    std::string Label;
    int32_t Docs = 0;
    int32_t Codes = 0;
  };
  struct TrashedDoc {
    std::string Collection, Id;
    int64_t DeletedAt = 0;
    std::string Kind, Title;
  };

  explicit SyncHistory(Account& account) : account_(account) {}

  // One call of the history's routes: the answer's object, or the error text.
  std::pair<std::optional<Json>, std::optional<std::string>> Call(const std::string& method, const std::string& path,
                                                                 const Json* body);
  // The days, or the error; and whether the days are kept.
  std::tuple<std::optional<std::vector<HistoryDay>>, std::optional<std::string>, bool> Days();
  // The error; whether the service answered, and the switch as it answered.
  std::tuple<std::optional<std::string>, bool, bool> SetKeep(bool on);
  std::pair<std::optional<std::vector<TrashedDoc>>, std::optional<std::string>> Trash();
  // The error; how many versions came back.
  std::pair<std::optional<std::string>, int32_t> Restore(int32_t day);
  std::optional<std::string> Undelete(const TrashedDoc& doc);

 private:
  Account& account_;
};

}  // namespace Pylonar::Cloud
