#include "main/phone/link/phone_file_sends.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>

#include "main/activity/transfers.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/link/requests.h"
#include "main/link/link_errors.h"
#include "main/link/streams.h"
#include "main/phone/scope_end.h"
#include "platform/cancel.h"
#include "platform/clock.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;
using Note = PhoneLink::Note;
using Activity::Transfers;

constexpr const char* NothingToSend = "보낼 파일이 없습니다.";
constexpr const char* RetryText = "다시 보내는 중 ({0}/{1})";
constexpr const char* StartingRoute = "starting";
constexpr const char* StoppedText = "전송이 멈췄습니다.";

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }

// The name of an item in the batch and in the notes: its folder below the sent folder's parent,
// then its own name.
std::string ItemName(const PL::Outgoing& o) { return o.Folder.empty() ? o.Name : o.Folder + "/" + o.Name; }

}  // namespace

// One phone's turn: one batch at a time.
struct PhoneFileSends::SendTurn {
  std::mutex mu;
  std::condition_variable cv;
  bool busy = false;
};

struct PhoneFileSends::FileSend {
  Peer phone;
  std::vector<std::string> paths;
  std::vector<PL::Outgoing> items;
  std::vector<int64_t> offsets;
  int64_t total = 0;
  std::shared_ptr<SendTurn> turn;
  Transfers::BatchPtr batch;
  std::atomic<bool> cancelled{false};
  size_t advanced = 0;
};

std::shared_ptr<PhoneFileSends::FileSend> PhoneFileSends::PrepareSend(const Peer& phone, const std::vector<std::string>& paths) {
  auto send = std::make_shared<FileSend>();
  send->phone = phone;
  send->paths = paths;
  send->items = FilesOf(paths);
  if (send->items.empty()) {
    Note failed;
    failed.kind = Note::Kind::Failed;
    failed.Device = phone.Name;
    failed.Reason = Base::Lang::Tr(NothingToSend);
    p_.notes.Post(failed);
    return nullptr;
  }
  for (const auto& item : send->items) {
    send->offsets.push_back(send->total);
    send->total += item.Size;
  }
  {
    std::lock_guard lock(sendTurnsMu_);
    auto& turn = sendTurns_[phone.Id];
    if (!turn) turn = std::make_shared<SendTurn>();
    send->turn = turn;
  }
  ++waitingSends_;
  std::vector<Transfers::FileSpec> files;
  for (const auto& item : send->items) files.emplace_back(ItemName(item), item.Size);
  send->batch = Transfers::Start(Transfers::Kind::Phone, true, phone.Name, "", files, 0, 0, false);
  std::weak_ptr<FileSend> weak = send;
  Transfers::SetCancel(send->batch, [weak] {
    if (auto s = weak.lock()) s->cancelled = true;
  });
  Transfers::SetRetry(send->batch, [this, phone, paths] { SendFiles(phone, paths); });
  {
    std::lock_guard lock(send->turn->mu);
    if (send->turn->busy) Transfers::SetWaiting(send->batch, true);
  }
  return send;
}

void PhoneFileSends::RunSend(const std::shared_ptr<FileSend>& send) {
  {
    std::unique_lock lock(send->turn->mu);
    send->turn->cv.wait(lock, [&] { return !send->turn->busy; });
    send->turn->busy = true;
  }
  ScopeEnd release([turn = send->turn] {
    {
      std::lock_guard lock(turn->mu);
      turn->busy = false;
    }
    turn->cv.notify_all();
  });
  --waitingSends_;
  Transfers::SetWaiting(send->batch, false);
  // A batch cancelled while it waited was taken off the list already.
  if (send->cancelled) return;

  const std::string& name = send->phone.Name;
  auto sending = [&](const std::string& file, int64_t done) {
    Note n;
    n.kind = Note::Kind::Sending;
    n.Device = name;
    n.FileName = file;
    n.Done = done;
    n.Total = send->total;
    return n;
  };
  Note first = sending(send->items[0].Name, 0);
  for (const auto& item : send->items) first.Names.push_back(item.Name);
  p_.notes.Post(first);

  std::string route = StartingRoute;
  int64_t startedAt = Sys::TickMs();
  auto progress = [&](size_t i, int64_t sent) {
    std::string file = send->items[i].Name;
    if (const int waiting = waitingSends_.load(); waiting > 0) file += " (+" + std::to_string(waiting) + ")";
    p_.notes.Post(sending(file, sent));
    for (; send->advanced < i; ++send->advanced)
      Transfers::Advance(send->batch, ItemName(send->items[send->advanced]), send->items[send->advanced].Size, -1);
    Transfers::Advance(send->batch, ItemName(send->items[i]),
                       std::clamp<int64_t>(sent - send->offsets[i], 0, send->items[i].Size), -1);
    return !send->cancelled;
  };
  const bool resume = send->phone.NumberA > 1;
  int64_t count = 0;
  try {
    for (int attempt = 0;; ++attempt) {
      try {
        p_.calls.Reach(send->phone, true, [&](const PL::ChannelPtr& link) {
          route = PL::Route(*link);
          startedAt = Sys::TickMs();
          count = PL::SendFiles(*link, send->items, progress, resume, {});
        }, true);
        break;
      } catch (const Sys::OperationCancelled&) {
        throw;
      } catch (const std::exception& e) {
        if (attempt >= 3 || send->cancelled) throw;
        const int64_t delay = SendRetryMs[attempt];
        Log("sending to " + name + " failed (" + e.what() + "), again in " + std::to_string(delay / 1000) + " s");
        p_.notes.Post(sending(Base::Lang::TrFormat(RetryText, attempt + 1, 3), 0));
        for (int64_t waited = 0; waited < delay; waited += 100) {
          if (send->cancelled) throw Sys::OperationCancelled();
          Sys::GetClock().SleepMs(100);
        }
      }
    }
    if (send->cancelled) throw Sys::OperationCancelled();
  } catch (const std::exception& e) {
    const bool stopped = send->cancelled || dynamic_cast<const Sys::OperationCancelled*>(&e);
    const std::string why = stopped ? Base::Lang::Tr(StoppedText) : std::string(e.what());
    Log("sending to " + name + " failed: " + e.what());
    Note failed;
    failed.kind = Note::Kind::Failed;
    failed.Device = name;
    failed.Reason = why;
    p_.notes.Post(failed);
    Transfers::Finish(send->batch, why, "");
    return;
  }
  if (route == PL::RouteRelayedChannel) p_.lines.ReportRelayUse(send->total);
  for (const auto& item : send->items) Transfers::Advance(send->batch, ItemName(item), item.Size, -1);
  Transfers::Finish(send->batch, std::nullopt, "");
  const double mib = static_cast<double>(send->total) / 1'048'576.0;
  const double seconds = static_cast<double>(Sys::TickMs() - startedAt) / 1000.0;
  char line[128];
  std::snprintf(line, sizeof line, " files, %.2f MiB in %.2f s (%.2f MiB/s) over ", mib, seconds, mib / std::max(0.1, seconds));
  Log(std::to_string(count) + line + route + " to " + name);
  Note sent;
  sent.kind = Note::Kind::Sent;
  sent.Device = name;
  sent.Count = static_cast<int32_t>(count);
  p_.notes.Post(sent);
}

std::vector<PL::Outgoing> PhoneFileSends::FilesOf(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  std::vector<PL::Outgoing> out;
  auto add = [&out](const fs::path& file, const std::string& folder) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return;
    PL::Outgoing o;
    o.Name = file.filename().string();
    o.Folder = folder;
    o.Size = static_cast<int64_t>(size);
    o.Open = [file] { return OpenFileForReading(file); };
    out.push_back(std::move(o));
  };
  for (const auto& given : paths) {
    const fs::path path(given);
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) continue;
    if (fs::is_regular_file(status)) {
      add(path, "");
    } else if (fs::is_directory(status)) {
      const fs::path base = path.lexically_normal().parent_path();
      for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
           it.increment(ec)) {
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc) || it->is_symlink(typeEc)) continue;
        add(it->path(), it->path().parent_path().lexically_relative(base).generic_string());
      }
    }
  }
  return out;
}

void PhoneFileSends::SendFiles(const Peer& phone, const std::vector<std::string>& paths) {
  if (auto send = PrepareSend(phone, paths)) p_.tasks.Spawn([this, send] { RunSend(send); });
}

void PhoneFileSends::SendFilesNow(const Peer& phone, const std::vector<std::string>& paths) {
  if (auto send = PrepareSend(phone, paths)) RunSend(send);
}

}  // namespace Pylonar::Link
