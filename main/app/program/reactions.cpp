/*
 * Turns events from the account, file transfers, drives and the RDP host into shell notifications,
 * tray toasts, notices and dialogs. The pointers in t_ may be null, so each handler checks a
 * target before using it and skips that output when it is missing. Most handlers finish in one
 * call. State kept between calls is the running file count with its timer, the access requests
 * awaiting a result, and the closer of the current RDP toast.
 */
#include "main/app/program/reactions.h"

#include <ctime>
#include <filesystem>

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/notices.h"
#include "platform/clock.h"

namespace Pylonar {

using Base::Lang;
using Base::Notices;
using nlohmann::json;

namespace {
// A text member, or a whole number written as one.
std::string Text(const json& j, const char* member) {
  // The whole number is tried first, so a member holding 42 gives "42" and can go straight into a
  // notice key.
  if (const auto whole = Base::JsonFields::Whole(j, member)) return std::to_string(*whole);
  return Base::JsonFields::Text(j, member);
}

std::string LocalTime(int64_t unixMs) {
  // Integer division drops the milliseconds: 1700000000999 becomes 1700000000. The result is shown
  // in this PC's time zone.
  std::time_t t = static_cast<std::time_t>(unixMs / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// The last path segment of a folder, or the whole folder when that is empty.
std::string FolderName(std::string folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // Trailing separators are gone by now, so "/home/a/Photos/" yields "Photos". A bare "/" has been
  // trimmed to nothing and yields an empty name.
  auto cut = folder.find_last_of("/\\");
  std::string name = cut == std::string::npos ? folder : folder.substr(cut + 1);
  return name.empty() ? folder : name;
}
}  // namespace

// Expiry times are compared with this clock, not the PC's own; without a cloud the offset counts
// as 0.
int64_t Reactions::AccountNow() { return Sys::UnixMs() + (t_.cloud ? t_.cloud->ClockOffset() : 0); }

// Each file restarts the 1500 ms wait, so files at 0, 1000 and 2000 ms give one summary at about
// 3500 ms with a count of 3. It names the sender and folder of the last file only.
void Reactions::FileReceived(const std::string& sender, const std::string& path) {
  ++receivedCount_;
  lastSender_ = sender;
  auto cut = path.find_last_of("/\\");
  lastFolder_ = cut == std::string::npos ? std::string() : path.substr(0, cut);
  if (!receivedTimer_) receivedTimer_ = std::make_unique<UI::UiTimer>();
  receivedTimer_->Stop();
  receivedTimer_->Start(ReceivedDebounceMs, 0, [this] { ReceivedSummary(); });
}

void Reactions::ReceivedSummary() {
  receivedTimer_->Stop();
  // The count is taken and reset before the shell check, so files that arrive without a shell are
  // not added to a later batch.
  int32_t count = receivedCount_;
  receivedCount_ = 0;
  if (count == 0 || !t_.shell) return;
  std::string folder = lastFolder_;
  // Captures copies, because the button may be pressed after a newer batch has changed
  // lastFolder_.
  auto open = [shell = t_.shell, folder] { shell->OpenFolder(folder); };
  t_.shell->Notify(Lang::TrFormat("{0}에서 파일 {1}개를 받았습니다 ({2})", lastSender_, count, FolderName(folder)),
                   "files", Lang::Tr("폴더 열기"), open, ReceivedNoticeMs);
}

void Reactions::OnHubNotice(const json& j) {
  if (!j.is_object()) return;
  std::string kind = Text(j, KindMember);
  if (kind == AccessRequestKind) {
    std::string device = Text(j, DeviceMember);
    // This PC's own request is not announced to itself. An empty device id never counts as a
    // match.
    if (t_.cloud && !device.empty() && device == t_.cloud->DeviceId()) return;
    std::string name = Text(j, LongNameMember);
    if (name.empty()) name = device;
    bool approved = j.value(ApprovedMember, false);
    bool same = Text(j, StatusMember) == SameAccountStatus;
    std::string place = Text(j, PlaceMember);
    // Approval takes precedence over the same-account status, here and in the guide below.
    const std::string title = approved ? Lang::Tr("접근이 승인되었습니다")
                              : same   ? Lang::Tr("내 기기가 접근을 요청했습니다")
                                       : Lang::Tr("접근 요청");
    const std::string guide = approved ? Lang::Tr("이 PC에 연결된 기기를 확인하세요.")
                              : same   ? Lang::Tr("내 계정의 기기입니다. 알림에서 승인하거나 거절하세요.")
                                       : Lang::Tr("모르는 요청이면 거절하세요.");
    std::string text;
    // Joins only the parts present: "Seoul" and "Tablet" give "Seoul · Tablet", an empty place
    // gives just "Tablet".
    for (const auto& part : {place, name}) {
      if (part.empty()) continue;
      if (!text.empty()) text += " · ";
      text += part;
    }
    // An approved request has nothing left to decide, so it gets no review action or target.
    Notices::Post(HubNoticeKind, title, text, approved ? "" : ReviewAction, approved ? "" : HubNoticeKind,
                  AccessKeyPrefix + Text(j, NumberMember),
                  Notices::MakeFacts({{Lang::Tr("위치"), place}, {Lang::Tr("요청한 기기"), name}, {Lang::Tr("안내"), guide}}));
    std::string id = Text(j, RequestIdMember);
    // Remembered for the later access-result, which is matched by request id; a repeated id
    // replaces the earlier entry.
    if (!id.empty()) pendingAsks_[id] = {name, approved};
    return;
  }
  if (kind == AccessResultKind) {
    std::string id = Text(j, RequestIdMember);
    auto it = pendingAsks_.find(id);
    if (it == pendingAsks_.end()) return;
    // Copies the pair, since the erase below destroys the stored one. A second result for the same
    // id then finds nothing and is ignored.
    auto [name, approved] = it->second;
    pendingAsks_.erase(it);
    Notices::Post(HubNoticeKind, Lang::Tr(approved ? "접근을 허용했습니다" : "접근을 거절했습니다"), name, "", "",
                  ResultKeyPrefix + id, Notices::MakeFacts({{Lang::Tr("요청한 기기"), name}}));
    return;
  }
  for (const char* grant : GrantKinds) {
    if (kind != grant) continue;
    auto it = j.find(ExpiresMember);
    if (it == j.end() || !it->is_number()) return;
    int64_t expires = it->get<int64_t>();
    // A grant expiring exactly now is still announced.
    if (AccountNow() > expires) return;
    std::string when = LocalTime(expires);
    // The key joins kind and expiry, as in "hub-grant:grant-view@1700000000000", so the same grant
    // with a new expiry gets a different key.
    Notices::Post(GrantNoticeKind, Lang::Tr("시간 제한 접근이 허용되었습니다"), Lang::TrFormat("{0}까지 허용됩니다", when), "",
                  "", std::string(GrantKeyPrefix) + kind + GrantKeySeparator + std::to_string(expires),
                  Notices::MakeFacts({{Lang::Tr("만료"), when}}));
    return;
  }
}

void Reactions::OnDevicesChanged() {
  if (!t_.cloud) return;
  int64_t now = AccountNow();
  for (const auto& d : t_.cloud->Devices()) {
    bool settled = d.Approved || d.Temporary;
    // Only undecided devices with a live deadline pass. The whole list is walked on every change,
    // so a waiting device reaches Upsert repeatedly under the same id.
    if (settled || d.ExpiresAt <= 0 || d.Expired(now)) continue;
    Notices::Upsert(d.Id, d.Kind, d.ExpiresAt, Lang::Tr("새 기기가 접근을 원합니다"), d.Name.empty() ? d.Model : d.Name);
  }
}

// The answer goes to one place: an open request's notice first, then a dialog that handles the id,
// and otherwise the cloud's explanation.
void Reactions::OnHubSaid(const std::string& id, bool flag) {
  if (t_.cloud && t_.cloud->HasOpenRequest(id)) {
    Notices::Update(id, Lang::Tr(flag ? "승인했습니다" : "거절했습니다"));
    return;
  }
  if (t_.dialogs && t_.dialogs->Handled(id, flag)) return;
  if (t_.cloud) Notices::Update(id, t_.cloud->Explain(id, flag));
}

void Reactions::OnApprovalStatus(const std::string& deviceId, const std::string& status) {
  bool blocked = status == StatusBlocked;
  if ((blocked || status == StatusExpired) && t_.shell)
    t_.shell->Notify(Lang::Tr(blocked ? "차단된 기기입니다" : "승인 요청이 만료되었습니다"), "warning", "", nullptr,
                     ApprovalStatusMs);
  // A blocked device ends here, while an expired status goes on and can still prompt if the listed
  // device has not expired.
  if (blocked || !t_.cloud || !t_.dialogs) return;
  for (const auto& d : t_.cloud->Devices()) {
    if (d.Id != deviceId) continue;
    if (!d.Expired(AccountNow())) t_.dialogs->AskApproval(d);
    return;
  }
}

void Reactions::OnLocalDataCleared(bool signedOut, const std::string& reason) {
  std::string title = Lang::Tr("이 PC의 동기화 데이터를 지웠습니다");
  std::string guide = Lang::Tr("다시 로그인하면 데이터를 다시 받습니다.");
  std::string r = signedOut ? Lang::Tr("계정에서 로그아웃되었습니다.") : reason;
  if (t_.dialogs) t_.dialogs->ClearLocalData();
  // The toast has room for one line: the sign-in guide after a sign-out, otherwise the reason. The
  // notice carries both.
  if (t_.tray) t_.tray->Toast(title, signedOut ? guide : r, "", "", nullptr);
  Notices::Post(CloudNoticeKind, title, r, "", "", "",
                Notices::MakeFacts({{Lang::Tr("이유"), r}, {Lang::Tr("안내"), guide}}));
  if (t_.shell) t_.shell->OnSyncState();
}

void Reactions::OnCloudMessage(const std::string& text) {
  std::string title = Lang::Tr("계정 알림");
  // The preference, on by default, silences only the toast; the notice is posted regardless.
  if (t_.tray && Base::Prefs::GetBool(CloudToastKey, true)) t_.tray->Toast(title, text, "", "", nullptr);
  Notices::Post(CloudMessageKind, title, text, OpenAction, CloudMessageTarget, "",
                Notices::MakeFacts({{Lang::Tr("내용"), text}}));
}

void Reactions::OnRdpStatus(bool running, const std::string& text) {
  if (t_.tray) t_.tray->SetTip(running ? Lang::TrFormat("원격 데스크톱 호스트 켜짐: {0}", text) : std::string());
  if (rdpToastClose_) {
    // The member is emptied before the call, so a status change triggered by closing would not run
    // the same closer twice. At most one RDP toast is tracked.
    auto close = std::move(rdpToastClose_);
    rdpToastClose_ = nullptr;
    close();
  }
  if (running && t_.tray) {
    auto* service = t_.service;
    rdpToastClose_ = t_.tray->Toast(Lang::Tr("원격 데스크톱 호스트"), Lang::TrFormat("{0}에서 이 PC에 연결되어 있습니다", text),
                                    "", Lang::Tr("중지"), [service] {
                                      if (service) service->StopRdp();
                                    });
  }
}

void Reactions::OnDriveMapped(const std::string& name, const std::string& drive, const std::string& folder) {
  if (!t_.shell) return;
  auto* shell = t_.shell;
  shell->Notify(Lang::TrFormat("{0}의 저장소를 {1}에 연결했습니다 ({2})", name, drive, folder), "phone", Lang::Tr("열기"),
                [shell, folder] { shell->OpenFolder(folder); }, DriveMappedMs);
}

void Reactions::OnDriveUnmapped(const std::string& name) {
  if (t_.shell) t_.shell->Notify(Lang::TrFormat("{0}의 저장소 연결을 끊었습니다", name), "phone", "", nullptr, DriveUnmappedMs);
}

void Reactions::OnDriveNeedsService(const std::string& code, const std::string& detail) {
  (void)detail;
  // Any code other than these two gets the general message.
  OnWarning(code == "webdav" ? Lang::Tr("휴대폰 드라이브에 WebDAV 파일 시스템이 필요합니다.")
            : code == "fuse"  ? Lang::Tr("휴대폰 드라이브에 FUSE가 필요합니다.")
                              : Lang::Tr("휴대폰 드라이브를 연결할 수 없습니다."));
}

void Reactions::OnWarning(const std::string& text) {
  if (t_.shell) t_.shell->Notify(text, "warning", "", nullptr, WarningMs);
}

}  // namespace Pylonar
