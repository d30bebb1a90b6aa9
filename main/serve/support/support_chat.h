// The chat log of one support session, on both ends: chat lines, local notices and the lines
// of files sent or received, with a rate limit on the peer's lines (8 in any 10 s) and at most
// 300 lines. No network work: the chat message sent over the channel is built by Message.
// Its owners call it from their UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

class SupportChat {
 public:
  static constexpr size_t MaxLines = 300;
  static constexpr int PeerMax = 500;
  static constexpr size_t PeerLinesPerWindow = 8;
  static constexpr int64_t PeerWindowMs = 10000;
  // The channel message's keys and kind.
  static constexpr const char* TypeKey = "type";
  static constexpr const char* ChatKind = "chat";
  static constexpr const char* TextKey = "text";

  struct Line {
    bool Mine = false;
    std::string Text;
    int64_t At = 0;  // local time, Unix ms
    bool Notice = false;
    std::optional<std::string> Path;
    std::optional<std::string> FileId;
    std::optional<int32_t> Progress;
    // A file's line: its text is the file's name (or why it failed), drawn beside a file icon.
    bool File = false;
    bool operator==(const Line&) const = default;
  };

  static nlohmann::json Message(const std::string& text);
  static bool IsOpenable(const std::string& path);

  bool AddPeer(const std::string& text);
  void AddSent(const std::string& text);
  void AddOwn(const std::string& text);
  void AddFile(const std::string& name, bool mine, const std::optional<std::string>& path);
  void AddFileOnce(const std::string& id, const std::string& name, bool mine);
  void SetProgress(const std::string& id, int32_t percent);
  void FinishFile(const std::string& id, const std::string& name, bool mine, const std::optional<std::string>& path);
  void FailFile(const std::string& id, const std::string& text);
  int FindFile(const std::string& id) const;
  void Clear();

  const std::deque<Line>& Lines() const { return lines_; }
  boost::signals2::signal<void()> Changed;
  boost::signals2::signal<void(const Line&)> LineChanged;
  uint32_t Unread = 0;
  uint32_t Dropped = 0;
  bool Granted = false;
  bool Pending = false;
  bool Declined = false;

 private:
  void Append(Line line);
  std::deque<Line> lines_;
  std::deque<int64_t> recent_;
};

}  // namespace Pylonar::Companion
