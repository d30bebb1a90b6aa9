#include "main/serve/support/support_chat.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "main/base/app.h"
#include "main/serve/support/support.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Companion {

namespace {
// Files the chat lets the person open with one click: pictures, plain text and PDF.
constexpr std::array<const char*, 6> Openable = {".png", ".jpg", ".jpeg", ".gif", ".txt", ".pdf"};
}  // namespace

nlohmann::json SupportChat::Message(const std::string& text) { return {{TypeKey, ChatKind}, {TextKey, text}}; }

bool SupportChat::IsOpenable(const std::string& path) {
  std::string ext = Sys::AsciiLower(std::filesystem::path(path).extension().string());
  return std::find(Openable.begin(), Openable.end(), ext) != Openable.end();
}

void SupportChat::Append(Line line) {
  lines_.push_back(std::move(line));
  if (lines_.size() > MaxLines) lines_.pop_front();
}

bool SupportChat::AddPeer(const std::string& text) {
  std::string clean = Support::CleanText(text, PeerMax);
  if (clean.empty()) return false;
  int64_t now = Sys::TickMs();
  while (!recent_.empty() && now - recent_.front() > PeerWindowMs) recent_.pop_front();
  if (recent_.size() >= PeerLinesPerWindow) {
    if (Dropped++ == 0) Base::App::Log("support chat: the peer sends too fast; lines dropped");
    return false;
  }
  recent_.push_back(now);
  Append(Line{false, clean, Sys::UnixMs(), false, std::nullopt, std::nullopt, std::nullopt});
  ++Unread;
  Changed();
  return true;
}

void SupportChat::AddSent(const std::string& text) {
  Append(Line{true, text, Sys::UnixMs(), false, std::nullopt, std::nullopt, std::nullopt});
  Changed();
}

void SupportChat::AddOwn(const std::string& text) {
  Append(Line{true, text, Sys::UnixMs(), true, std::nullopt, std::nullopt, std::nullopt});
  Changed();
}

void SupportChat::AddFile(const std::string& name, bool mine, const std::optional<std::string>& path) {
  std::optional<std::string> kept = path && IsOpenable(*path) ? path : std::nullopt;
  Append(Line{mine, name, Sys::UnixMs(), false, kept, std::nullopt, std::nullopt, true});
  Changed();
}

void SupportChat::AddFileOnce(const std::string& id, const std::string& name, bool mine) {
  if (FindFile(id) >= 0) return;
  Append(Line{mine, name, Sys::UnixMs(), false, std::nullopt, id, 0, true});
  Changed();
}

void SupportChat::SetProgress(const std::string& id, int32_t percent) {
  percent = std::clamp(percent, 0, 100);
  int i = FindFile(id);
  if (i < 0) return;
  Line& line = lines_[static_cast<size_t>(i)];
  if (line.Progress == percent) return;
  line.Progress = percent;
  LineChanged(line);
}

void SupportChat::FinishFile(const std::string& id, const std::string& name, bool mine, const std::optional<std::string>& path) {
  int i = FindFile(id);
  if (i < 0) {
    AddFile(name, mine, path);
    return;
  }
  Line& line = lines_[static_cast<size_t>(i)];
  line.Text = name;
  line.Path = path && IsOpenable(*path) ? path : std::nullopt;
  line.Progress.reset();
  Changed();
}

void SupportChat::FailFile(const std::string& id, const std::string& text) {
  int i = FindFile(id);
  if (i < 0) return;
  Line& line = lines_[static_cast<size_t>(i)];
  line.Text = text;
  line.Progress.reset();
  Changed();
}

int SupportChat::FindFile(const std::string& id) const {
  for (size_t i = lines_.size(); i-- > 0;) {
    if (lines_[i].FileId == id && lines_[i].Progress) return static_cast<int>(i);
  }
  return -1;
}

void SupportChat::Clear() {
  lines_.clear();
  Unread = 0;
  recent_.clear();
  Granted = Pending = Declined = false;
  Changed();
}

}  // namespace Pylonar::Companion
