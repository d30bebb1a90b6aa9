/*
 * Moves files both ways between a support session and its UI, with the blocking work on detached
 * threads. A batch of outgoing files goes one by one, and each stays in waiting_ until its send
 * fails or the helper's answer claims it. An incoming offer is checked, put to the user on a
 * thread of its own, then accepted or refused over the channel. UI callbacks go through Post with
 * a copy of the Ui, so they do not depend on this object's lifetime. Separate mutexes guard sends,
 * waiting files and pending offers, and none is held while the session or the UI is called.
 */
#include "main/webremote/support/support_files.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/webremote/clean_file_name.h"
#include "main/webremote/file_receiver.h"
#include "main/webremote/web_extras.h"
#include "platform/wait_deadline.h"

namespace Pylonar::Companion {

using Base::Lang;
using Web::CleanFileName;
using Web::DefaultFileName;
using Web::ExtrasWire;
using Web::WebExtras;
using Base::JsonFields::Text;
using Json = nlohmann::json;

namespace {

void Log(const std::string& line) { Base::App::Log("support files: " + line); }

std::string WaitingText(const std::string& name) { return Lang::TrFormat("{0}: 지원자가 받기를 기다리는 중입니다.", name); }

}  // namespace

std::optional<uint32_t> SupportFiles::ReadId(const Json& m) { return Web::FileReceiver::IdOf(m); }

SupportFiles::SupportFiles(Session session, Ui ui, Ask ask, bool filesOff)
    : session_(std::move(session)), ui_(std::move(ui)), ask_(std::move(ask)), filesOff_(filesOff) {}

void SupportFiles::Post(std::function<void()> action) { Base::Platform::RunOnUi(std::move(action)); }

// Asked anew for each offer, so a change of route changes the limit. An unset `relayed` callback
// counts as a direct session.
int64_t SupportFiles::OfferLimit() const {
  return session_.relayed && session_.relayed() ? RelayedOfferLimit : DirectOfferLimit;
}

size_t SupportFiles::Pending() const {
  std::lock_guard lock(pendingMu_);
  return pending_.size();
}

// ---- Sending ----

void SupportFiles::SendFiles(std::vector<std::string> paths) {
  if (!session_.hasExtras || !session_.hasExtras() || !session_.sendFile) return;
  if (filesOff_) {
    Log("files are off in this room; nothing sent");
    return;
  }
  if (paths.empty()) return;
  // The future is stored before the thread starts, so a WaitSends right after this call already
  // covers the batch. The promise is fulfilled outside the try block, so a batch that throws a
  // std::exception still counts as finished.
  auto done = std::make_shared<std::promise<void>>();
  {
    std::lock_guard lock(sendsMu_);
    sends_.push_back(done->get_future().share());
  }
  std::thread([self = shared_from_this(), paths = std::move(paths), done]() mutable {
    try {
      self->RunSends(std::move(paths));
    } catch (const std::exception& e) {
      Log(std::string("sending stopped: ") + e.what());
    }
    done->set_value();
  }).detach();
}

void SupportFiles::RunSends(std::vector<std::string> paths) {
  for (const auto& path : paths) {
    const std::string name = CleanFileName(std::filesystem::path(path).filename().string());
    // Two files may share a name, so the row is known by a counted label instead: the prefix
    // followed by 1, 2, 3 and so on.
    const std::string label = OutgoingPrefix + std::to_string(++labels_);
    Post([ui = ui_, label, name] {
      if (ui.begin) ui.begin(label, name, true);
    });
    // The file waits for the helper's answer from before its first byte: a helper answers as
    // soon as it hears the file's end, which can be before the send's own result comes here.
    {
      std::lock_guard lock(waitingMu_);
      waiting_.push_back({name, label, path});
    }
    auto result = session_.sendFile(path, [ui = ui_, label](int percent) {
      Post([ui, label, percent] {
        if (ui.progress) ui.progress(label, percent);
      });
    });
    // Blocks until this file is through, which keeps the batch in order. An empty optional means
    // that the send succeeded.
    const std::optional<std::string> error = result.get();
    // An answer that came meanwhile has closed the row already.
    if (!StillWaits(label, error.has_value())) continue;
    if (error) {
      const std::string text = Lang::TrFormat("{0}을(를) 보내지 못했습니다 ({1})", name, *error);
      Post([ui = ui_, label, text] {
        if (ui.status) ui.status(text);
        if (ui.close) ui.close(label, text);
      });
    } else {
      // All of it went, but the helper has yet to take it.
      const std::string text = WaitingText(name);
      Post([ui = ui_, label, text] {
        if (ui.progress) ui.progress(label, 100);
        if (ui.status) ui.status(text);
      });
    }
  }
}

// Looks up and, after a failed send, erases under one lock, so either this or HelperTook claims
// the entry, not both. After a successful send the entry stays, because the helper's answer is
// still to come.
bool SupportFiles::StillWaits(const std::string& label, bool remove) {
  std::lock_guard lock(waitingMu_);
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.label == label; });
  if (it == waiting_.end()) return false;
  if (remove) waiting_.erase(it);
  return true;
}

void SupportFiles::HelperTook(const Json& reply, bool saved) {
  // The reply is matched by file name alone, cleaned the same way as in RunSends so that both
  // sides compare equal. Of two waiting files with one name, the first answer goes to the one
  // queued first.
  const std::string name = CleanFileName(Text(reply, NameKey));
  Waiting file;
  {
    std::lock_guard lock(waitingMu_);
    auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.name == name; });
    if (it == waiting_.end()) return Log("the helper took a file that waits for no one");
    // Copied before the erase, which invalidates the iterator; the posted closure needs the label
    // and path later.
    file = *it;
    waiting_.erase(it);
  }
  Log(std::string("the helper ") + (saved ? "saved " : "declined ") + file.label);
  const std::string text =
      saved ? Lang::TrFormat("{0}을(를) 보냈습니다.", name) : Lang::TrFormat("지원자가 {0}을(를) 받지 않았습니다.", name);
  Post([ui = ui_, file, text, saved] {
    if (ui.status) ui.status(text);
    if (saved && ui.end) ui.end(file.label, text, true, file.path);
    if (!saved && ui.close) ui.close(file.label, text);
  });
}

bool SupportFiles::WaitSends(int64_t timeoutMs) {
  // Waits on a copy, so the lock is free for new batches; one started after the copy is not waited
  // for.
  std::vector<std::shared_future<void>> sends;
  {
    std::lock_guard lock(sendsMu_);
    sends = sends_;
  }
  return Sys::WaitAll(sends, timeoutMs);
}

// ---- Offers ----

void SupportFiles::OfferFile(const Json& offer) {
  const auto id = ReadId(offer);
  // A refusal has to name the offer's id, so without one there is nothing to answer.
  if (!id) {
    Log("an offer without a usable id was ignored");
    return;
  }
  std::string name = Text(offer, NameKey);
  name = CleanFileName(name.empty() ? DefaultFileName : name);
  // The fallback of -1 fails the size check below, while an empty file of 0 bytes passes it.
  const int64_t size = Base::JsonFields::Whole(offer, SizeKey, -1);
  if (filesOff_ || !ask_) return Refuse(*id, DeclinedReason);
  if (size < 0 || size > OfferLimit()) return Refuse(*id, SizeReason);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  bool taken = false;
  {
    std::lock_guard lock(pendingMu_);
    // Test and insert share one lock, so two offers cannot both take the last place. An id that is
    // already pending is refused with the same reason as a full table, and the first offer keeps
    // its entry.
    taken = pending_.count(*id) == 0 && pending_.size() < MaxPending;
    if (taken) pending_.emplace(*id, cancelled);
  }
  if (!taken) return Refuse(*id, TooManyReason);
  Log("offer " + std::to_string(*id) + " of " + std::to_string(size) + " bytes");
  std::thread([self = shared_from_this(), id = *id, name, size, cancelled] {
    self->RunOffer(id, name, size, cancelled);
  }).detach();
}

void SupportFiles::RunOffer(uint32_t id, std::string name, int64_t size, std::shared_ptr<std::atomic<bool>> cancelled) {
  std::string answer;
  try {
    // Blocks this thread until the user answers. The callback lets the question see that the offer
    // was withdrawn in the meantime.
    answer = ask_(name, size, [cancelled] { return cancelled->load(); }).get();
  } catch (const std::exception& e) {
    Log(std::string("the question failed: ") + e.what());
    answer = FailureWord;
  }
  {
    std::lock_guard lock(pendingMu_);
    // Erases the entry only if it holds this offer's own flag. This comes before any reply, so the
    // place is free again even when the session has ended or the offer was withdrawn.
    if (auto it = pending_.find(id); it != pending_.end() && it->second == cancelled) pending_.erase(it);
  }
  if (session_.ended && session_.ended()) return;
  if (cancelled->load()) {
    Log("offer " + std::to_string(id) + " was withdrawn");
    return;
  }
  if (answer == AcceptWord && session_.hasExtras && session_.hasExtras() && session_.accept) {
    Log("offer " + std::to_string(id) + " accepted");
    // The session learns of the accepted id, name and size before the helper is told, so that it
    // is prepared when the helper reacts.
    session_.accept(id, name, size);
    if (session_.queueSure) session_.queueSure(Json{{TypeKey, AcceptedKind}, {IdKey, id}});
    return;
  }
  // A timeout keeps its own word; other answers, and an acceptance the session can no longer carry
  // out, go out as declined.
  Refuse(id, answer == TimeoutWord ? TimeoutWord : DeclinedReason);
}

void SupportFiles::Refuse(uint32_t id, const std::string& reason) {
  Log("offer " + std::to_string(id) + " refused: " + reason);
  if (session_.queueSure) session_.queueSure(Json{{TypeKey, RefusedKind}, {IdKey, id}, {ReasonKey, reason}});
}

bool SupportFiles::Withdraw(uint32_t id) {
  // Only raises the flag. The entry stays, and counts towards MaxPending, until RunOffer has its
  // answer; after that the id is unknown here and the result is false.
  std::lock_guard lock(pendingMu_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  it->second->store(true);
  return true;
}

void SupportFiles::ChatText(const std::string& text) {
  Post([ui = ui_, text] {
    if (ui.chat) ui.chat(text);
  });
}

// ---- Incoming transfers and status texts ----

void SupportFiles::Attach(WebExtras& extras) {
  // The handlers capture this copy and not `this`, so they stay usable after the object is gone.
  const Ui ui = ui_;
  auto label = [](uint32_t id) { return IncomingPrefix + std::to_string(id); };
  extras.Sending().OnStatus = [ui](const std::string& text) {
    Post([ui, text] {
      if (ui.status) ui.status(text);
    });
  };
  extras.Receiving().OnStarted = [ui, label](uint32_t id, const std::string& name) {
    Post([ui, key = label(id), name] {
      if (ui.begin) ui.begin(key, name, false);
    });
  };
  extras.Receiving().OnProgress = [ui, label](uint32_t id, int percent) {
    Post([ui, key = label(id), percent] {
      if (ui.progress) ui.progress(key, percent);
    });
  };
  extras.Receiving().OnFailed = [ui, label](uint32_t id, const std::string& name, const std::string& reason) {
    Post([ui, key = label(id), text = Lang::TrFormat("{0}을(를) 받지 못했습니다 ({1})", name, reason)] {
      if (ui.close) ui.close(key, text);
    });
  };
  extras.Receiving().OnSaved = [ui, label](uint32_t id, const std::string& name, const std::string& path) {
    // The false marks an incoming file; HelperTook passes true for an outgoing one.
    Post([ui, key = label(id), text = Lang::TrFormat("{0}을(를) 받았습니다.", name), path] {
      if (ui.end) ui.end(key, text, false, path);
    });
  };
}

// ---- The channel's words ----

Json SupportFiles::ToChannel(Json message) {
  if (!message.is_object()) return message;
  // The channel's type is added beside the original kind, which stays in the message. Kinds not
  // listed pass unchanged.
  const std::string kind = Text(message, ExtrasWire::KindKey);
  if (kind == ExtrasWire::SendStartKind) {
    message[TypeKey] = OfferKind;
  } else if (kind == ExtrasWire::SendEndKind) {
    message[TypeKey] = EndKind;
  } else if (kind == ExtrasWire::SendAbortKind) {
    message[TypeKey] = AbortKind;
  } else if (kind == ExtrasWire::FileSavedKind) {
    message[TypeKey] = SavedKind;
  } else if (kind == ExtrasWire::FileErrorKind) {
    message[TypeKey] = FailedKind;
    if (auto it = message.find(ExtrasWire::MessageKey); it != message.end()) {
      // Inserting the label leaves `it` valid, since this json type keeps its objects in a
      // std::map. The text is then found under the label key alone.
      message[LabelKey] = *it;
      message.erase(ExtrasWire::MessageKey);
    }
  }
  return message;
}

std::vector<uint8_t> SupportFiles::FrameToChannel(const uint8_t* data, size_t length) {
  std::vector<uint8_t> frame(data, data + length);
  // A frame is one tag byte followed by its payload. Those with another tag, no payload or a
  // payload that is not a JSON object are returned byte for byte.
  if (length < 2 || data[0] != ExtrasWire::JsonFrame) return frame;
  Json m = Base::JsonFields::Read<Json>(std::string_view(reinterpret_cast<const char*>(data) + 1, length - 1));
  if (!m.is_object()) return frame;
  // With `replace`, invalid UTF-8 in a string, such as a file name, becomes a replacement
  // character; the default handler would throw.
  const std::string text = ToChannel(std::move(m)).dump(-1, ' ', false, Json::error_handler_t::replace);
  frame.assign(1, ExtrasWire::JsonFrame);
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

}  // namespace Pylonar::Companion
