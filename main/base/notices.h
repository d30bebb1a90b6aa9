// The notices inbox: short records of things that happened while the person was away from a
// window. One list in memory (newest first), one JSON file in the data folder, one private
// lock, one change event. Every member may be called from any thread.
//
// After every change the list holds at most MaxCount notices, none of them MaxAgeMs old or
// older, ordered by Time (newest first; equal times keep their order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

namespace Pylonar::Base {

struct NoticeFact {
  std::string Label;
  std::string Value;
  bool operator==(const NoticeFact&) const = default;
};

struct NoticeFile {
  std::string Name;
  int64_t Size = -1;  // bytes; -1 when unknown
  bool operator==(const NoticeFile&) const = default;
};

struct Notice {
  std::string Id;        // a GUID, lower-case with hyphens
  std::string Kind;      // which feature posted it
  std::string Title;     // already translated by the poster
  std::string Text;
  int64_t Time = 0;      // created or last updated, Unix ms
  bool Read = false;
  std::string Action;    // what acting on it does (Notices::PendingAction for a request ...)
  std::string Target;    // the object of the action (host id, device id, path)
  int64_t Deadline = 0;  // Unix ms until which a request can be answered; <= 0: none
  std::string Tag;       // a further value of the poster's choosing
  std::string Key;       // de-duplication identity; empty = none
  std::optional<std::vector<NoticeFact>> Facts;  // none instead of an empty list
  std::optional<std::vector<NoticeFile>> Files;  // none instead of an empty list
  std::string Icon;      // icon name mapped by the panel
  int32_t Count = 1;     // repeats merged into it; not stored
  bool operator==(const Notice&) const = default;
};

class Notices {
 public:
  static constexpr size_t MaxCount = 500;
  static constexpr int64_t MaxAgeMs = 2'592'000'000;   // 30 days
  static constexpr const char* FileName = "notices.json";
  // Action of a request waiting for an answer, and of one that was answered.
  static constexpr const char* PendingAction = "request";
  static constexpr const char* ResolvedAction = "resolved";
  // Key of the request notice of a device: this prefix and the device's id.
  static constexpr const char* RequestKeyPrefix = "request:";
  // The two kinds kept when the person signs out of the cloud account.
  static constexpr const char* KindTransfer = "transfer";
  static constexpr const char* KindSession = "session";

  // A copy of the current list, newest first.
  static std::vector<Notice> All();
  // The list a stored file's text gives, as the store loads it at `nowUnixMs`: times held to
  // the years 1970 to 9999, entries without an id left out, pruned, newest first. Throws
  // std::exception for a text that is no stored list.
  static std::vector<Notice> ReadStored(const std::string& text, int64_t nowUnixMs);
  static int UnreadCount();
  // The notice is a request that can still be answered at `nowUnixMs`.
  static bool IsPending(const Notice& notice, int64_t nowUnixMs);
  // One fact per (label, value) pair in order, leaving out blank values.
  static std::vector<NoticeFact> MakeFacts(const std::vector<std::pair<std::string, std::string>>& pairs);
  // The same as MakeFacts, under the name some callers use.
  static std::vector<NoticeFact> MakeActions(const std::vector<std::pair<std::string, std::string>>& pairs) {
    return MakeFacts(pairs);
  }

  // Adds one notice, unless `key` is not empty and a notice with that key exists.
  static void Post(const std::string& kind, const std::string& title, const std::string& text,
                   const std::string& action, const std::string& target, const std::string& key,
                   const std::vector<NoticeFact>& facts = {}, const std::vector<NoticeFile>& files = {},
                   const std::string& icon = {});
  // Adds or refreshes the pending request of device `id` (kept when the stored one's
  // deadline is at or after `deadline`).
  static void Upsert(const std::string& id, const std::string& tag, int64_t deadline, const std::string& title,
                     const std::string& text);
  // Marks the pending request of device `id` as resolved, with a new text.
  static void Update(const std::string& id, const std::string& text);
  static void MarkRead(const std::string& id);
  static void SetRead(const std::string& id, bool read);
  static void MarkAllRead();
  static void Remove(const std::string& id);
  static void Clear();
  // Keeps only the notices of KindTransfer and KindSession.
  static void KeepLocal();

  // Raised after every effective change, outside the lock, on the changing thread.
  static boost::signals2::signal<void()>& Changed();
};

}  // namespace Pylonar::Base
