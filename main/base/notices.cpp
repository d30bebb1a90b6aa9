#include "main/base/notices.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "main/base/default_text.h"
#include "main/base/guid.h"
#include "platform/json_fields.h"
#include "main/base/platform_hooks.h"
#include "main/base/storage.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace Pylonar::Base {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* LogPrefix = "notices: ";

struct State {
  std::mutex mu;
  fs::path path;
  std::vector<Notice> list;
  std::string loadFailure;
  std::once_flag loadLogged;
};

// Stored times outside the years 1970 to 9999 are no times a notice was made: they are held
// to that range when loading, so that no difference of two times can overflow.
constexpr int64_t LatestTimeMs = 253'402'300'799'999;  // 9999-12-31 23:59:59.999
int64_t SaneTime(int64_t t) { return std::clamp<int64_t>(t, 0, LatestTimeMs); }

// now - then, held to the range of int64_t.
int64_t Elapsed(int64_t now, int64_t then) {
  int64_t d = 0;
  if (__builtin_sub_overflow(now, then, &d)) return then < 0 ? INT64_MAX : INT64_MIN;
  return d;
}

void Prune(std::vector<Notice>& list, int64_t now) {
  std::erase_if(list, [now](const Notice& n) { return Elapsed(now, n.Time) >= Notices::MaxAgeMs; });
  std::stable_sort(list.begin(), list.end(), [](const Notice& a, const Notice& b) { return a.Time > b.Time; });
  if (list.size() > Notices::MaxCount) list.resize(Notices::MaxCount);
}

// ---- File format ----

Json ToJson(const std::vector<Notice>& list) {
  Json arr = Json::array();
  for (const auto& n : list) {
    Json o = Json::object();
    o["id"] = n.Id;
    o["kind"] = n.Kind;
    o["title"] = n.Title;
    o["text"] = n.Text;
    o["time"] = n.Time;
    o["read"] = n.Read;
    o["action"] = n.Action;
    o["target"] = n.Target;
    o["deadline"] = n.Deadline;
    o["tag"] = n.Tag;
    o["key"] = n.Key;
    if (n.Facts && !n.Facts->empty()) {
      Json facts = Json::array();
      for (const auto& f : *n.Facts) facts.push_back(Json{{"label", f.Label}, {"value", f.Value}});
      o["facts"] = std::move(facts);
    }
    if (n.Files && !n.Files->empty()) {
      Json files = Json::array();
      for (const auto& f : *n.Files) files.push_back(Json{{"name", f.Name}, {"size", f.Size}});
      o["files"] = std::move(files);
    }
    if (!n.Icon.empty()) o["icon"] = n.Icon;
    arr.push_back(std::move(o));
  }
  return arr;
}

[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error(what); }

// A member of a stored notice: missing or null takes its default; a member of another type
// makes the file unreadable (the load logs it and starts empty).
template <class T>
T Member(const Json& o, const char* key, T def) {
  try {
    return JsonFields::Typed<T>(o, key, std::move(def));
  } catch (const Json::type_error&) {
    Bad(std::string("member '") + key + "' is of another type");
  }
}

std::string Text(const Json& o, const char* key) { return Member<std::string>(o, key, DefaultText); }
int64_t Number(const Json& o, const char* key, int64_t def) { return Member<int64_t>(o, key, def); }
bool Bool(const Json& o, const char* key) { return Member<bool>(o, key, false); }

const Json* Array(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  if (!it->is_array()) Bad(std::string("member '") + key + "' is not an array");
  return &*it;
}

Notice FromJson(const Json& o) {
  if (!o.is_object()) Bad("an entry is not an object");
  Notice n;
  n.Id = Text(o, "id");
  n.Kind = Text(o, "kind");
  n.Title = Text(o, "title");
  n.Text = Text(o, "text");
  n.Time = SaneTime(Number(o, "time", 0));
  n.Read = Bool(o, "read");
  n.Action = Text(o, "action");
  n.Target = Text(o, "target");
  n.Deadline = Number(o, "deadline", 0);
  n.Tag = Text(o, "tag");
  n.Key = Text(o, "key");
  if (const Json* facts = Array(o, "facts"); facts && !facts->empty()) {
    n.Facts.emplace();
    for (const auto& f : *facts) {
      if (!f.is_object()) Bad("a fact is not an object");
      n.Facts->push_back(NoticeFact{Text(f, "label"), Text(f, "value")});
    }
  }
  if (const Json* files = Array(o, "files"); files && !files->empty()) {
    n.Files.emplace();
    for (const auto& f : *files) {
      if (!f.is_object()) Bad("a file entry is not an object");
      n.Files->push_back(NoticeFile{Text(f, "name"), Number(f, "size", -1)});
    }
  }
  n.Icon = Text(o, "icon");
  n.Count = 1;
  return n;
}

}  // namespace

std::vector<Notice> Notices::ReadStored(const std::string& text, int64_t nowUnixMs) {
  std::vector<Notice> list;
  Json root = JsonFields::ReadOrThrow<Json>(text);
  if (root.is_array()) {
    for (const auto& e : root) {
      Notice n = FromJson(e);
      if (!n.Id.empty()) list.push_back(std::move(n));
    }
  }
  Prune(list, nowUnixMs);
  return list;
}

namespace {

State& S() {
  // Loaded on first use; never destroyed, so late threads may still post.
  static State* s = [] {
    auto* st = new State;
    st->path = Storage::DataFolder() / Notices::FileName;
    std::string& failure = st->loadFailure;
    try {
      if (auto text = Sys::ReadWholeFile(st->path)) st->list = Notices::ReadStored(*text, Sys::UnixMs());
    } catch (const std::exception& e) {
      st->list.clear();
      failure = e.what();
    }
    return st;
  }();
  // Logged once the store stands, so that a log hook may itself use the store.
  if (!s->loadFailure.empty()) {
    std::call_once(s->loadLogged, [] {
      Platform::Log(std::string(LogPrefix) + "cannot load " + s->path.string() + ": " + s->loadFailure);
    });
  }
  return *s;
}

// The one change routine: edit a copy, prune, compare, save, announce.
template <class Edit>
void Change(Edit&& edit) {
  std::string failure;
  bool changed = false;
  {
    State& s = S();
    std::lock_guard lock(s.mu);
    try {
      int64_t now = Sys::UnixMs();
      std::vector<Notice> next = s.list;
      edit(next, now);
      Prune(next, now);
      if (next != s.list) {
        s.list = std::move(next);
        changed = true;
        try {
          Storage::WriteFileAtomic(s.path, ToJson(s.list).dump(-1, ' ', false, Json::error_handler_t::replace));
        } catch (const std::exception& e) {
          failure = std::string("cannot save: ") + e.what();
        }
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  // Neither the log nor the handlers run under the lock.
  if (!failure.empty()) Platform::Log(LogPrefix + failure);
  if (changed) Notices::Changed()();
}

Notice NewNotice(int64_t now, const std::string& kind, const std::string& title, const std::string& text,
                 const std::string& action, const std::string& target, const std::string& key,
                 const std::vector<NoticeFact>& facts, const std::vector<NoticeFile>& files, const std::string& icon) {
  Notice n;
  n.Id = NewGuid();
  n.Kind = kind;
  n.Title = title;
  n.Text = text;
  n.Time = now;
  n.Read = false;
  n.Action = action;
  n.Target = target;
  n.Deadline = 0;
  n.Tag = DefaultText;
  n.Key = key;
  if (!facts.empty()) n.Facts = facts;
  if (!files.empty()) n.Files = files;
  n.Icon = icon;
  n.Count = 1;
  return n;
}

std::string RequestKey(const std::string& id) { return Notices::RequestKeyPrefix + id; }

bool Blank(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      ++i;
    } else if (s.compare(i, 2, "\xC2\xA0") == 0) {  // no-break space
      i += 2;
    } else if (s.compare(i, 3, "\xE3\x80\x80") == 0) {  // ideographic space
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<Notice> Notices::All() {
  State& s = S();
  std::lock_guard lock(s.mu);
  return s.list;
}

int Notices::UnreadCount() {
  State& s = S();
  std::lock_guard lock(s.mu);
  return static_cast<int>(std::count_if(s.list.begin(), s.list.end(), [](const Notice& n) { return !n.Read; }));
}

bool Notices::IsPending(const Notice& notice, int64_t nowUnixMs) {
  return notice.Action == PendingAction && (notice.Deadline <= 0 || nowUnixMs < notice.Deadline);
}

std::vector<NoticeFact> Notices::MakeFacts(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<NoticeFact> out;
  for (const auto& [label, value] : pairs) {
    if (!Blank(value)) out.push_back(NoticeFact{label, value});
  }
  return out;
}

void Notices::Post(const std::string& kind, const std::string& title, const std::string& text,
                   const std::string& action, const std::string& target, const std::string& key,
                   const std::vector<NoticeFact>& facts, const std::vector<NoticeFile>& files,
                   const std::string& icon) {
  Notice n = NewNotice(Sys::UnixMs(), kind, title, text, action, target, key, facts, files, icon);
  Change([&](std::vector<Notice>& list, int64_t) {
    if (!n.Key.empty() &&
        std::any_of(list.begin(), list.end(), [&](const Notice& o) { return o.Key == n.Key; })) {
      return;
    }
    list.insert(list.begin(), n);
  });
}

void Notices::Upsert(const std::string& id, const std::string& tag, int64_t deadline, const std::string& title,
                     const std::string& text) {
  if (id.empty()) return;
  const std::string key = RequestKey(id);
  Change([&](std::vector<Notice>& list, int64_t now) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Notice& o) { return o.Key == key; });
    if (it != list.end()) {
      if (it->Deadline >= deadline) return;
      Notice copy = *it;
      copy.Title = title;
      copy.Text = text;
      copy.Deadline = deadline;
      copy.Tag = tag;
      copy.Time = now;
      copy.Read = false;
      copy.Action = PendingAction;
      std::erase_if(list, [&](const Notice& o) { return o.Key == key; });
      list.insert(list.begin(), std::move(copy));
      return;
    }
    Notice n;
    n.Id = NewGuid();
    n.Kind = PendingAction;
    n.Title = title;
    n.Text = text;
    n.Time = now;
    n.Read = false;
    n.Action = PendingAction;
    n.Target = id;
    n.Deadline = deadline;
    n.Tag = tag;
    n.Key = key;
    n.Icon = DefaultText;
    n.Count = 1;
    list.insert(list.begin(), std::move(n));
  });
}

void Notices::Update(const std::string& id, const std::string& text) {
  const std::string key = RequestKey(id);
  Change([&](std::vector<Notice>& list, int64_t) {
    for (auto& n : list) {
      if (n.Key == key && n.Action == PendingAction) {
        n.Text = text;
        n.Action = ResolvedAction;
      }
    }
  });
}

void Notices::MarkRead(const std::string& id) { SetRead(id, true); }

void Notices::SetRead(const std::string& id, bool read) {
  Change([&](std::vector<Notice>& list, int64_t) {
    for (auto& n : list) {
      if (n.Id == id) n.Read = read;
    }
  });
}

void Notices::MarkAllRead() {
  Change([](std::vector<Notice>& list, int64_t) {
    for (auto& n : list) n.Read = true;
  });
}

void Notices::Remove(const std::string& id) {
  Change([&](std::vector<Notice>& list, int64_t) { std::erase_if(list, [&](const Notice& n) { return n.Id == id; }); });
}

void Notices::Clear() {
  Change([](std::vector<Notice>& list, int64_t) { list.clear(); });
}

void Notices::KeepLocal() {
  Change([](std::vector<Notice>& list, int64_t) {
    std::erase_if(list, [](const Notice& n) { return n.Kind != KindTransfer && n.Kind != KindSession; });
  });
}

boost::signals2::signal<void()>& Notices::Changed() {
  static auto* s = new boost::signals2::signal<void()>;
  return *s;
}

}  // namespace Pylonar::Base
