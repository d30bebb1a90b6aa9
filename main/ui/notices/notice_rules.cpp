/*
 * Holds the decisions behind the notice list and dialog as functions without widgets or state of
 * their own. A notice's Kind gives its category, which drives the filters and the default look,
 * while its Action decides which buttons it gets. Facts from outside, such as device state, saved
 * hosts and existing folders, come in through callbacks, and the time is a parameter. The list and
 * the dialog share ApprovalOpen, so they judge a request by the same test.
 */
#include "main/ui/notices/notice_rules.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "main/base/lang.h"

namespace Pylonar::UI::NoticeRules {

namespace {
// The list and the dialog decode these with QString::fromUtf8, so the literals have to be UTF-8 in
// the built program.
constexpr const char* ShieldGlyph = "\u25C8";
constexpr const char* HostGlyph = "\u25A3";
constexpr const char* AccessGlyph = "\u260D";
constexpr const char* SyncGlyph = "\u21BB";
constexpr const char* TransferGlyph = "\u21C5";
constexpr const char* SystemGlyph = "\u2699";
// The same sign as the shield; the two categories differ by tone, accent here and danger for
// security.
constexpr const char* AppGlyph = "\u25C8";
constexpr const char* DefaultGlyph = "\u25CF";
constexpr const char* ApprovalGlyph = "\u2690";

// Pairs a kind with its category. The view does not own its text, which must therefore last as
// long as the table.
struct KindWord {
  std::string_view kind;
  Category category;
};
// The kinds the program's features post, by category.
constexpr std::array<KindWord, 14> Kinds{{
    {Base::Notices::PendingAction, Category::Approval},
    {"approval", Category::Approval},
    {"security", Category::Security},
    {"protect", Category::Security},
    {HostsKind, Category::Hosts},
    {Base::Notices::KindSession, Category::Hosts},
    {"access", Category::Access},
    {"grant", Category::Access},
    {"hub", Category::Access},
    {"sync", Category::Sync},
    {"cloud", Category::Sync},
    {Base::Notices::KindTransfer, Category::Transfers},
    {"system", Category::System},
    {"app", Category::App},
}};

// Pairs an icon name with the glyph that stands for it.
struct IconKey {
  std::string_view key;
  const char* glyph;
};
// The size has to match the number of entries. A slot left over would hold an empty key and a null
// glyph, and a notice with an empty icon name would match it.
constexpr std::array<IconKey, 13> Icons{{
    {HostOnlineIcon, "\u25C9"},
    {HostWatchEndedIcon, "\u25F7"},
    {"wake", "\u25F7"},
    {"ssh", "\u276F"},
    {"session", "\u25A2"},
    {"connect", HostGlyph},
    {"file", TransferGlyph},
    {"device", "\u260E"},
    {"key", "\u26B7"},
    {"shield", ShieldGlyph},
    {"cloud", SyncGlyph},
    {"update", SystemGlyph},
    {"info", SystemGlyph},
}};
}  // namespace

Category CategoryOf(const std::string& kind) {
  for (const auto& k : Kinds)
    if (k.kind == kind) return k.category;
  // A second name for transfers, next to the table's own entry.
  if (kind == "files") return Category::Transfers;
  // A kind missing from the table still appears under the filters for all and unread, but under no
  // category filter.
  return Category::Other;
}

// An empty result makes the bell hide its badge. A count equal to BadgeLimit already gets the
// overflow text.
std::string BadgeText(int unread) {
  if (unread <= 0) return {};
  if (unread < BadgeLimit) return std::to_string(unread);
  return BadgeOverflow;
}

// The filter numbers are shared with FilterLabel and ChipShown, so all three change together.
// System, app and other notices have no filter of their own and are found under 0 and 1.
bool Matches(int filter, const Base::Notice& n) {
  const Category c = CategoryOf(n.Kind);
  switch (filter) {
    case 0: return true;
    case 1: return !n.Read;
    case 2: return c == Category::Approval;
    case 3: return c == Category::Sync || c == Category::Access;
    case 4: return c == Category::Hosts;
    case 5: return c == Category::Transfers;
    case 6: return c == Category::Security;
    default: return false;
  }
}

std::string FilterLabel(int filter) {
  using Base::Lang;
  switch (filter) {
    case 0: return Lang::Tr("전체");
    case 1: return Lang::Tr("읽지 않음");
    case 2: return Lang::Tr("승인");
    case 3: return Lang::Tr("동기화·접근");
    case 4: return Lang::Tr("컴퓨터");
    case 5: return Lang::Tr("전송");
    case 6: return Lang::Tr("보안");
    default: return {};
  }
}

// The filters for all and unread stay visible even with nothing in them; the others need at least
// one match.
bool ChipShown(int filter, size_t count) { return filter <= 1 || count > 0; }

int ListHeight(int ownerHeight) {
  // Zero or less means that the owner's height is not known.
  const int h = ownerHeight > 0 ? ownerHeight : UnknownOwnerHeight;
  return std::clamp(h - OwnerChrome, ListMinHeight, ListMaxHeight);
}

Page PageOf(size_t count, size_t limit) {
  Page p;
  p.rows = std::min(count, limit);
  // Counts the next step only. With 7 notices and a limit of 5, rows is 5 and more is 2, or
  // PageSize if that is smaller.
  if (limit < count) p.more = std::min<size_t>(count - limit, PageSize);
  return p;
}

// Goes by Action, not Kind: a notice of kind "approval" with another action is listed under
// approvals but gets no decision buttons.
bool IsApproval(const Base::Notice& n) { return n.Action == Base::Notices::PendingAction; }

bool ApprovalOpen(const Base::Notice& n, int64_t now, const DeviceLookup& device) {
  if (!IsApproval(n) || !Base::Notices::IsPending(n, now)) return false;
  const DeviceState d = device ? device(n.Target) : DeviceState{};
  // Only a device that is both listed and approved settles the request. One that is not listed
  // leaves it open, whatever approved says.
  return !d.listed || !d.approved;
}

NoticeLook CategoryLook(const Base::Notice& n) {
  switch (CategoryOf(n.Kind)) {
    case Category::Approval: return {ApprovalGlyph, LookTone::Danger};
    case Category::Security: return {ShieldGlyph, LookTone::Danger};
    case Category::Hosts: return {HostGlyph, LookTone::AccentText};
    case Category::Access: return {AccessGlyph, LookTone::AccentText};
    case Category::Sync: return {SyncGlyph, LookTone::AccentText};
    case Category::Transfers: return {TransferGlyph, LookTone::AccentText};
    case Category::System: return {SystemGlyph, LookTone::AccentText};
    case Category::App: return {AppGlyph, LookTone::AccentText};
    case Category::Other: break;
  }
  return {DefaultGlyph, LookTone::Secondary};
}

// A known icon name overrides the category's look, tone included: a "security" notice with the
// icon "key" gets the accent tone and not danger.
NoticeLook LookOf(const Base::Notice& n) {
  for (const auto& i : Icons)
    if (i.key == n.Icon) return {i.glyph, LookTone::AccentText};
  return CategoryLook(n);
}

// Adds up the sizes that are known and skips negative ones. Sizes 100, -1 and 50 give 150, a
// single 0 gives 0, and only unknown sizes or no files give no value.
std::optional<int64_t> KnownSize(const std::vector<Base::NoticeFile>& files) {
  std::optional<int64_t> total;
  for (const auto& f : files)
    if (f.Size >= 0) total = total.value_or(0) + f.Size;
  return total;
}

Page FileRows(size_t files, int limit) {
  if (limit < 0) return {files, 0};
  Page p;
  p.rows = std::min(files, static_cast<size_t>(limit));
  // Counts all remaining files, unlike PageOf, because one click shows the whole rest: 10 files
  // with a limit of 3 give 3 rows and 7 more.
  p.more = files - p.rows;
  return p;
}

// The order of the result is the order of the buttons in the dialog. An action that cannot be
// carried out now, such as connecting to a host no longer saved, gives an empty list, and so does
// an unset callback for hosts or folders.
std::vector<Action> ActionsFor(const Base::Notice& n, const ActionContext& c) {
  if (n.Action == HostAction) {
    if (c.hostSaved && c.hostSaved(n.Target)) return {Action::Connect};
    return {};
  }
  if (n.Action == SyncAction)
    return {n.Target == SyncFailedTarget || n.Target == AccessTarget ? Action::SyncDanger : Action::Sync};
  if (n.Action == FolderAction) {
    // An empty target is ruled out before the folder check is asked.
    if (c.folderExists && !n.Target.empty() && c.folderExists(n.Target)) return {Action::OpenFolder};
    return {};
  }
  if (n.Action == LinkAction) return {Action::OpenLink};
  if (IsApproval(n)) {
    if (!ApprovalOpen(n, c.nowUnixMs, c.device)) return {};
    const DeviceState d = c.device ? c.device(n.Target) : DeviceState{};
    // Comes before the test for listed, so a device reported as asking can be approved even if it
    // is not listed.
    if (d.openAsk) return {Action::Decline, Action::Approve};
    // A device the account does not know is described only by the notice's own text: it can be
    // declined, but approving it needs the account's record of the request.
    if (!d.listed) return {Action::Decline};
    // A device with a fixed kind gets a third choice between the other two, approval for that
    // kind.
    if (d.fixedKind) return {Action::Decline, Action::ApproveKind, Action::Approve};
    return {Action::Decline, Action::Approve};
  }
  return {};
}

}  // namespace Pylonar::UI::NoticeRules
