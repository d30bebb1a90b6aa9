#include "main/webremote/gateway/web_gateway.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <typeinfo>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/text/host_text.h"
#include "main/webremote/gateway/gateway_shared.h"
#include "main/webremote/web_remote.h"
#include "platform/clock.h"

namespace Pylonar::Web {

namespace {

using Base::Lang;
using Json = nlohmann::json;

using GatewayShared::Log;

using Base::JsonFields::Text;

std::optional<int64_t> Number(const Json& m, const char* key) { return Base::JsonFields::IntIn(m, key, -9.0e18, 9.0e18); }

// A browser-chosen 32-bit id; none when the member is missing or out of range.
std::optional<uint32_t> IdOf(const Json& m, const char* key) {
  const int64_t v = Base::JsonFields::Whole(m, key, -1);
  if (v < 0 || v > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<uint32_t>(v);
}

using Base::JsonFields::Flag;

using GatewayShared::LowerAscii;

}  // namespace

WebGateway::WebGateway(std::string peerName, bool grant, BytesSender send, std::function<int64_t()> buffered,
                       std::function<bool()> relayed, Neighbours neighbours)
    : peerName_(std::move(peerName)),
      grant_(grant),
      send_(std::move(send)),
      buffered_(std::move(buffered)),
      relayed_(std::move(relayed)),
      n_(std::move(neighbours)) {}

WebGateway::~WebGateway() { Dispose(); }

void WebGateway::OnStatus(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mu_);
  handlers_.push_back(std::move(handler));
}

void WebGateway::SendJson(const Json& message) {
  if (IsClosed() || !send_) return;
  const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::vector<uint8_t> frame(text.size() + 1);
  frame[0] = JsonFrame;
  std::copy(text.begin(), text.end(), frame.begin() + 1);
  std::lock_guard lock(sendMu_);
  send_(frame.data(), frame.size());
}

bool WebGateway::SendFrame(uint8_t type, uint32_t id, const char* data, size_t length) {
  std::vector<uint8_t> frame(5 + length);
  frame[0] = type;
  frame[1] = static_cast<uint8_t>(id >> 24);
  frame[2] = static_cast<uint8_t>(id >> 16);
  frame[3] = static_cast<uint8_t>(id >> 8);
  frame[4] = static_cast<uint8_t>(id);
  std::copy(data, data + length, frame.begin() + 5);
  while (!IsClosed() && buffered_ && buffered_() > PipeCeiling)
    std::this_thread::sleep_for(std::chrono::milliseconds(PipeWaitStepMs));
  if (IsClosed() || !send_) return false;
  std::lock_guard lock(sendMu_);
  return send_(frame.data(), frame.size());
}

bool WebGateway::SendBytes(const uint8_t* data, size_t length) {
  if (IsClosed() || !send_) return false;
  std::lock_guard lock(sendMu_);
  return send_(data, length);
}

void WebGateway::SendResult(uint32_t request, const std::string& message, bool exists) {
  Json m{{TypeKey, ResultKind}, {RequestKey, request}, {"message", message}};
  if (exists) m["exists"] = true;
  SendJson(m);
}

void WebGateway::SendStatus(uint32_t id, const std::string& state, const std::string& message,
                            const std::optional<std::string>& detail, const std::optional<std::string>& reason) {
  Json m{{TypeKey, StatusKind}, {IdKey, id}, {"state", state}};
  if (!message.empty()) m["message"] = message;
  if (detail) m["detail"] = *detail;
  if (reason) m["reason"] = *reason;
  Log("status of " + std::to_string(id) + ": " + state + (reason ? " (" + *reason + ")" : ""));
  SendJson(m);
}

std::vector<Hosts::Host> WebGateway::Hosts() const { return n_.hosts ? n_.hosts() : std::vector<Hosts::Host>{}; }

bool WebGateway::AsksEveryTime(const Hosts::Host& host) { return host.AskBeforeConnect(); }

bool WebGateway::NeedsCredentials(const Hosts::Host& host) {
  if (AsksEveryTime(host)) return true;
  if (host.Protocol == Hosts::Protocol::VNC || !host.Password.empty()) return false;
  return Text::HostText::Trim(host.PrivateKey).empty();
}

Json WebGateway::HostEntry(const Hosts::Host& h) {
  const bool openable = h.Protocol != Hosts::Protocol::RDP || h.RemoteAppProgram.empty();
  return Json{{"id", h.Id},
              {"name", h.Title()},
              {"description", h.Group},
              {"protocol", LowerAscii(Hosts::ProtocolName(h.Protocol))},
              {"system", LowerAscii(Hosts::HostOsName(h.Os))},
              {"icon", h.Icon.empty() ? Hosts::Host::DefaultIcon(h.Os, h.Protocol) : h.Icon},
              {"colour", h.Colour},
              {"endpoint", h.Endpoint()},
              {"recent", h.Favourite},
              {"lastUse", h.LastConnected},
              {"tags", h.Tags},
              {"credentials", NeedsCredentials(h) ? Ask : Saved},
              {"openable", openable}};
}

void WebGateway::Hello(bool relayed) {
  const std::string name = n_.deviceName ? n_.deviceName() : std::string();
  Json m{{TypeKey, GreetingKind},          {"app", AppText},  {"version", 1},       {"name", name},
         {"kinds", {"ssh", "rdp", "vnc"}}, {FilesFlag, true}, {"relayed", relayed}, {"grant", grant_}};
  const std::string text = Base::Prefs::GetString(AnnouncementSetting, "");
  if (!text.empty())
    m["announcement"] = Json{{"text", text}, {"second", Base::Prefs::GetString(AnnouncementSecondSetting, "")}};
  SendJson(m);
  SendHosts();
}

void WebGateway::SendHosts() {
  Json list = Json::array();
  for (const auto& h : Hosts())
    if (!h.HasSourceHost()) list.push_back(HostEntry(h));
  Log(std::to_string(list.size()) + " hosts listed for " + peerName_);
  SendJson(Json{{TypeKey, HostsKind}, {"list", std::move(list)}});
}

void WebGateway::Handle(const Json& m) {
  if (IsClosed() || !m.is_object()) return;
  const std::string kind = Text(m, TypeKey);
  try {
    if (kind == HostsKind) return SendHosts();
    if (kind == OpenKind) return Open(m);
    if (kind == CloseKind) {
      if (auto id = IdOf(m, IdKey)) Close(*id);
      return;
    }
    if (kind == ResizeKind) {
      auto id = IdOf(m, IdKey);
      std::shared_ptr<Term> term;
      {
        std::lock_guard lock(mu_);
        if (id && terms_.count(*id)) term = terms_[*id];
      }
      if (term)
        term->Resize(static_cast<int>(std::clamp<int64_t>(Number(m, "cols").value_or(80), -1'000'000, 1'000'000)),
                     static_cast<int>(std::clamp<int64_t>(Number(m, "rows").value_or(24), -1'000'000, 1'000'000)));
      return;
    }
    if (kind == CancelKind) {
      if (auto r = IdOf(m, RequestKey)) Cancel(*r);
      return;
    }
    if (kind == ListKind || kind == DownloadKind || kind == UploadKind || kind == MakeFolderKind ||
        kind == RemoveKind || kind == RenameKind)
      return OnTerm(m);
    if (kind == UploadEndKind) {
      auto r = IdOf(m, RequestKey);
      std::shared_ptr<Upload> up;
      {
        std::lock_guard lock(mu_);
        if (r && uploads_.count(*r)) up = uploads_[*r];
      }
      if (up) up->Finish();
      return;
    }
    ScreenMessage(kind, m);
  } catch (const std::exception& e) {
    const uint32_t id = IdOf(m, IdKey).value_or(0);
    Log("message " + kind + " for " + std::to_string(id) + " failed: " + typeid(e).name() + ": " + e.what());
    SendStatus(id, Error, e.what());
  }
}

void WebGateway::Open(const Json& m) {
  const auto id = IdOf(m, IdKey);
  if (!id) return;
  const std::string hostId = Text(m, HostKey);
  std::optional<Hosts::Host> host;
  for (auto& h : Hosts())
    if (h.Id == hostId) host = std::move(h);
  if (!host) return SendStatus(*id, NotFound, Lang::Tr("저장된 호스트를 찾을 수 없습니다."));
  if (host->Protocol == Hosts::Protocol::RDP && !host->RemoteAppProgram.empty())
    return SendStatus(*id, Unsupported, Lang::Tr("이 호스트는 브라우저에서 열 수 없습니다."));
  const bool screen = host->Protocol != Hosts::Protocol::SSH;
  {
    std::lock_guard lock(mu_);
    if (terms_.count(*id) || screens_.count(*id) || terms_.size() + screens_.size() >= MaxOpen)
      return SendStatus(*id, Limit, Lang::TrFormat("한 번에 {0}개까지 열 수 있습니다.", {int64_t{MaxOpen}}));
    if (screen && screens_.size() >= MaxScreens)
      return SendStatus(*id, Limit, Lang::TrFormat("한 번에 {0}개까지 열 수 있습니다.", {int64_t{MaxScreens}}));
  }
  std::optional<std::string> password = Text(m, "password");
  if (password->empty()) password.reset();
  if (!password && NeedsCredentials(*host)) {
    const bool every = AsksEveryTime(*host);
    return SendStatus(*id, Credentials,
                      every ? Lang::Tr("이 호스트는 연결할 때마다 암호를 묻습니다.")
                            : Lang::Tr("이 호스트에 저장된 암호나 키가 없습니다."),
                      std::string(PasswordDetail), std::string(every ? AskEveryTime : Missing));
  }
  if (!screen) {
    auto term =
        std::make_shared<Term>(weak_from_this(), *id, *host, password,
                               static_cast<int>(std::clamp<int64_t>(Number(m, "cols").value_or(80), 0, 100000)),
                               static_cast<int>(std::clamp<int64_t>(Number(m, "rows").value_or(24), 0, 100000)));
    {
      std::lock_guard lock(mu_);
      if (IsClosed()) return;
      terms_[*id] = term;
    }
    std::thread([term] {
      const std::string name = "gw-term-" + std::to_string(term->Id());
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      term->Run();
    }).detach();
    return;
  }
  std::shared_ptr<WebScreen> s = n_.screens ? n_.screens(host->Protocol) : nullptr;
  if (!s) return SendStatus(*id, Unsupported, Lang::Tr("이 호스트는 브라우저에서 열 수 없습니다."));
  std::weak_ptr<WebGateway> weak = weak_from_this();
  WebScreen::Setup setup;
  setup.id = *id;
  setup.host = *host;
  setup.password = password;
  setup.grant = grant_;
  setup.width = static_cast<int32_t>(std::clamp<int64_t>(Number(m, "width").value_or(0), 0, 16384));
  setup.height = static_cast<int32_t>(std::clamp<int64_t>(Number(m, "height").value_or(0), 0, 16384));
  auto scale = m.find("scale");
  setup.scale = scale != m.end() && scale->is_number() ? scale->get<double>() : 1.0;
  setup.sendJson = [weak](const Json& j) {
    if (auto g = weak.lock()) g->SendJson(j);
  };
  // The screen's threads may outlive the gateway: they reach its channel and send lock only
  // while it exists and is open.
  setup.sendBytes = [weak](const uint8_t* data, size_t length) {
    auto g = weak.lock();
    return g && g->SendBytes(data, length);
  };
  setup.buffered = buffered_;
  setup.relayed = relayed_;
  setup.closed = [weak] {
    if (auto g = weak.lock()) g->UpdateStatus();
  };
  if (n_.route)
    setup.route = [route = n_.route](const Hosts::Host& h) {
      const auto r = route(h);
      return WebScreen::Way{r.Address, r.Port, r.Label, r.DirectText};
    };
  setup.find = n_.find;
  setup.used = [n = n_, hostId = host->Id] { TouchLastUsed(n, hostId); };
  setup.passwordPrompt = [id = *id](const Hosts::Host& h) { return CredentialsPrompt(id, h); };
  setup.hostKeyText = [](const std::string& problem) { return HostKeyText(problem); };
  s->Init(std::move(setup));
  {
    std::lock_guard lock(mu_);
    if (IsClosed()) return;
    screens_[*id] = s;
  }
  Log(std::string(s->IsVnc() ? "VNC" : "RDP") + " screen " + std::to_string(*id) + " for " + peerName_);
  s->Start();
}

void WebGateway::Close(uint32_t id) {
  std::shared_ptr<Term> term;
  std::shared_ptr<WebScreen> screen;
  {
    std::lock_guard lock(mu_);
    if (auto it = terms_.find(id); it != terms_.end()) {
      term = it->second;
      terms_.erase(it);
    }
    if (auto it = screens_.find(id); it != screens_.end()) {
      screen = it->second;
      screens_.erase(it);
    }
  }
  if (term) {
    term->Dispose();
    UpdateStatus();
  }
  if (screen) {
    Log(std::string(screen->IsVnc() ? "VNC" : "RDP") + " screen closed: " + screen->Host().Title());
    std::weak_ptr<WebGateway> weak = weak_from_this();
    std::thread([screen, weak] {
      screen->ReleaseKeys();
      screen->Dispose();
      if (auto g = weak.lock()) g->UpdateStatus();
    }).detach();
  }
}

bool WebGateway::Forget(uint32_t id, const Term* term) {
  std::lock_guard lock(mu_);
  auto it = terms_.find(id);
  if (it == terms_.end() || it->second.get() != term) return false;
  terms_.erase(it);
  return true;
}

void WebGateway::ScreenMessage(const std::string& kind, const Json& m) {
  auto id = IdOf(m, IdKey);
  if (!id) return;
  std::shared_ptr<WebScreen> s;
  {
    std::lock_guard lock(mu_);
    if (auto it = screens_.find(*id); it != screens_.end()) s = it->second;
  }
  if (!s) return;
  auto number = [&](const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  if (kind == KeyKind) {
    s->Key(Text(m, "code"), Text(m, "key"), Flag(m, "down"));
  } else if (kind == PointerKind) {
    s->Pointer(Text(m, "event"), Text(m, "button"), number("x"), number("y"));
  } else if (kind == WheelKind) {
    s->Wheel(static_cast<int32_t>(std::clamp<int64_t>(Number(m, "delta").value_or(0), -MaxWheel, MaxWheel)),
             Flag(m, "horizontal"));
  } else if (kind == TextKind) {
    const std::string value = Text(m, "value");
    // Characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
    const auto chars = std::count_if(value.begin(), value.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    if (chars >= 1 && chars <= MaxTypedChars) s->TypeText(value);
  } else if (kind == ClipboardKind) {
    s->PutClipboard(Text(m, "value"));
  } else if (kind == ClipboardRequestKind) {
    s->SendClipboard();
  } else if (kind == KeyFrameKind) {
    s->KeyFrame();
  } else if (kind == SizeKind) {
    auto scale = m.find("scale");
    s->Resize(static_cast<int32_t>(std::clamp<int64_t>(Number(m, "width").value_or(0), 0, 16384)),
              static_cast<int32_t>(std::clamp<int64_t>(Number(m, "height").value_or(0), 0, 16384)),
              scale != m.end() && scale->is_number() ? scale->get<double>() : 1.0);
  } else if (kind == PauseKind) {
    s->SetPaused(Flag(m, "on"));
  } else if (kind == CombinationKind) {
    if (Text(m, "name") == CtrlAltDelName) s->CtrlAltDel();
  } else if (kind == ReleaseKeysKind) {
    s->ReleaseKeys();
  }
}

void WebGateway::Cancel(uint32_t request) {
  std::shared_ptr<std::atomic<bool>> download;
  std::shared_ptr<Upload> upload;
  {
    std::lock_guard lock(mu_);
    if (auto it = downloads_.find(request); it != downloads_.end()) download = it->second;
    if (auto it = uploads_.find(request); it != uploads_.end()) upload = it->second;
  }
  if (download) *download = true;
  if (upload) upload->Cancel();
}

void WebGateway::OnData(const std::vector<uint8_t>& frame) {
  if (IsClosed() || frame.size() <= 5 - 1) return;
  const uint32_t id = (uint32_t{frame[1]} << 24) | (uint32_t{frame[2]} << 16) | (uint32_t{frame[3]} << 8) | frame[4];
  if (frame[0] == TermData) {
    std::shared_ptr<Term> term;
    {
      std::lock_guard lock(mu_);
      if (auto it = terms_.find(id); it != terms_.end()) term = it->second;
    }
    if (term) term->Input(std::string(frame.begin() + 5, frame.end()));
  } else if (frame[0] == UploadData) {
    std::lock_guard lock(mu_);
    auto it = uploads_.find(id);
    if (it != uploads_.end() && !it->second->Add(std::vector<uint8_t>(frame.begin() + 5, frame.end())))
      uploads_.erase(it);
  }
}

void WebGateway::UpdateStatus() {
  // A closed gateway's session has ended: its tip is gone and must not come back.
  if (IsClosed()) return;
  std::vector<std::function<void(const std::string&)>> handlers;
  std::vector<std::string> titles;
  {
    std::lock_guard lock(mu_);
    for (auto it = screens_.begin(); it != screens_.end();)
      it = it->second->Finished() ? screens_.erase(it) : std::next(it);
    handlers = handlers_;
    auto add = [&](const std::string& t) {
      if (std::find(titles.begin(), titles.end(), t) == titles.end()) titles.push_back(t);
    };
    for (auto& [id, t] : terms_)
      if (t->ShellOpen()) add(t->Host().Title());
    for (auto& [id, s] : screens_)
      if (s->Up()) add(s->Host().Title());
  }
  if (handlers.empty()) return;
  std::string text;
  for (const auto& t : titles) text += (text.empty() ? "" : StatusSeparator) + t;
  for (auto& h : handlers) h(text);
}

void WebGateway::Dispose() {
  if (closed_.exchange(1) != 0) return;
  std::map<uint32_t, std::shared_ptr<Term>> terms;
  std::map<uint32_t, std::shared_ptr<WebScreen>> screens;
  std::map<uint32_t, std::shared_ptr<Upload>> uploads;
  {
    std::lock_guard lock(mu_);
    for (auto& [r, d] : downloads_) *d = true;
    uploads.swap(uploads_);
    terms.swap(terms_);
    screens.swap(screens_);
  }
  for (auto& [r, u] : uploads) u->Cancel();
  for (auto& [id, t] : terms) t->Dispose();
  for (auto& [id, s] : screens) {
    s->ReleaseKeys();
    s->Dispose();
  }
}

Json WebGateway::CredentialsPrompt(uint32_t id, const Hosts::Host& host) {
  return Json{{TypeKey, StatusKind},   {IdKey, id},
              {"state", Credentials},  {"reason", AskEveryTime},
              {"title", host.Title()}, {"message", Lang::TrFormat("{0}의 암호를 입력하세요.", {host.Title()})}};
}

std::string WebGateway::HostKeyText(const std::string& problem) {
  return problem == Unknown
             ? Lang::Tr("이 서버의 호스트 키가 아직 기록되지 않았습니다. 이 PC에서 한 번 연결해 키를 받아들이세요.")
             : Lang::Tr("서버의 호스트 키가 기록된 키와 다릅니다. 연결하지 않았습니다.");
}

std::string WebGateway::ErrorText(const std::exception& e) {
  if (Sftp::IsNotFound(e)) return Lang::Tr("경로를 찾을 수 없습니다.");
  if (Sftp::IsPermissionDenied(e)) return Lang::Tr("권한이 없습니다.");
  if (dynamic_cast<const Sftp::FileHostError*>(&e)) return Lang::Tr("서버가 로그인을 거부했습니다.");
  return e.what();
}

void WebGateway::TouchLastUsed(const Neighbours& n, const std::string& hostId) {
  auto find = n.find;
  auto put = n.put;
  if (!find || !put) return;
  Base::Platform::RunOnUi([find, put, hostId] {
    auto host = find(hostId);
    if (!host) return;
    Hosts::Host copy = host->Clone();
    copy.LastConnected = Sys::UnixMs();
    try {
      put(copy);
    } catch (const std::exception& e) {
      Log(std::string("the last use was not stored: ") + e.what());
    }
  });
}

}  // namespace Pylonar::Web

namespace Pylonar::Web {

void AddGateway(WebRemote::Neighbours& web, std::function<void(const std::string& name, const std::string& status)> status,
                std::function<WebGateway::Neighbours()> program) {
  struct Gateways {
    std::mutex mu;
    std::map<const WebRemote::Session*, std::shared_ptr<WebGateway>> of;
    std::shared_ptr<WebGateway> Find(const WebRemote::Session& s) {
      std::lock_guard lock(mu);
      auto it = of.find(&s);
      return it == of.end() ? nullptr : it->second;
    }
  };
  auto all = std::make_shared<Gateways>();
  web.gatewayJson = [all, status, program](WebRemote::Session& s, const Json& m) {
    if (Text(m, WebRemote::Session::TypeKey) != WebRemote::Session::HelloType) {
      if (auto g = all->Find(s)) g->Handle(m);
      return;
    }
    std::shared_ptr<WebGateway> g;
    {
      std::lock_guard lock(all->mu);
      if (all->of.count(&s) || s.Ended()) return;
      std::weak_ptr<WebRemote::Session> weak = s.weak_from_this();
      g = std::make_shared<WebGateway>(
          s.Name(), s.Grant(),
          [weak](const uint8_t* data, size_t length) {
            auto session = weak.lock();
            return session && !session->Ended() && session->SendRaw(data, length);
          },
          [weak] {
            auto session = weak.lock();
            return session ? session->BufferedAmount() : int64_t{0};
          },
          [weak] {
            auto session = weak.lock();
            return session && session->Relayed();
          },
          program ? program() : WebGateway::Neighbours{});
      all->of[&s] = g;
    }
    if (status) {
      const std::string name = s.Name();
      g->OnStatus([status, name](const std::string& text) { status(name, text); });
    }
    Log("gateway opened for " + s.Name());
    g->Hello(s.Relayed());
  };
  web.gatewayBinary = [all](WebRemote::Session& s, const std::vector<uint8_t>& frame) {
    if (auto g = all->Find(s)) g->OnData(frame);
  };
  web.gatewayEnded = [all](WebRemote::Session& s) {
    std::shared_ptr<WebGateway> g;
    {
      std::lock_guard lock(all->mu);
      auto it = all->of.find(&s);
      if (it == all->of.end()) return;
      g = it->second;
      all->of.erase(it);
    }
    g->Dispose();
  };
}

}  // namespace Pylonar::Web
