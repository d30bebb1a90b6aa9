// The rules of the notices list and the notice dialog, free of widgets: the badge, the filter
// chips, paging, the list's height, approval state, the icon and category looks, the file
// summary and which action buttons a notice offers. Every function is pure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/base/notices.h"

namespace Pylonar::UI::NoticeRules {

constexpr int PageSize = 100;
constexpr int RefreshMs = 5000;
constexpr int PanelWidth = 420;
constexpr int ListMinHeight = 200;
constexpr int ListMaxHeight = 560;
constexpr int UnknownOwnerHeight = 800;
constexpr int OwnerChrome = 230;
constexpr int FirstFiles = 6;
constexpr int BadgeLimit = 100;

// The categories the list sorts notices into.
enum class Category { Approval, Security, Hosts, Access, Sync, Transfers, System, App, Other };
// The category of a notice, from the kind its poster gave it.
Category CategoryOf(const std::string& kind);

// The badge's text for `unread` notices: empty (badge hidden) at 0 or less, the number below
// BadgeLimit, else the overflow text.
std::string BadgeText(int unread);
constexpr const char* BadgeOverflow = "99+";

// The filter chips, in order: all, unread, approvals, sync and access, hosts, transfers, security.
constexpr int FilterCount = 7;
bool Matches(int filter, const Base::Notice& notice);
// The chip's translated label of a filter.
std::string FilterLabel(int filter);
// Whether a filter gets a chip with `count` matching notices (all and unread always do).
bool ChipShown(int filter, size_t count);

// The list's maximum height under an owner window of `ownerHeight` (0 or less: unknown).
int ListHeight(int ownerHeight);

// One page of a filtered list under `limit` rows: how many rows show and the number the more
// button offers (0: no button).
struct Page {
  size_t rows = 0;
  size_t more = 0;
};
Page PageOf(size_t count, size_t limit);

// How the account sees the device of an approval request.
struct DeviceState {
  bool listed = false;
  bool approved = false;
  bool openAsk = false;   // the account holds an authenticated request of the device
  bool fixedKind = false; // a device of the kind with its own approve mode
};
using DeviceLookup = std::function<DeviceState(const std::string& deviceId)>;

bool IsApproval(const Base::Notice& notice);
// An approval request that can still be decided at `nowUnixMs` (server-corrected).
bool ApprovalOpen(const Base::Notice& notice, int64_t nowUnixMs, const DeviceLookup& device);

// The look of a notice: an icon key's glyph, else its category's.
enum class LookTone { AccentText, Danger, Secondary };
struct NoticeLook {
  const char* glyph = "";  // UTF-8
  LookTone tone = LookTone::Secondary;
};
NoticeLook LookOf(const Base::Notice& notice);
NoticeLook CategoryLook(const Base::Notice& notice);

// The total of the file sizes that are known; none when no size is known.
std::optional<int64_t> KnownSize(const std::vector<Base::NoticeFile>& files);
// Rows of a file list drawn with `limit` (negative: no limit) and the files left for the more text.
Page FileRows(size_t files, int limit);

// The buttons a notice's dialog offers besides close and delete, in order.
enum class Action { Connect, Sync, SyncDanger, OpenFolder, OpenLink, Decline, ApproveKind, Approve };
struct ActionContext {
  int64_t nowUnixMs = 0;
  std::function<bool(const std::string& hostId)> hostSaved;
  std::function<bool(const std::string& path)> folderExists;
  DeviceLookup device;
};
std::vector<Action> ActionsFor(const Base::Notice& notice, const ActionContext& context);
// The action kinds of notices besides the approval request.
constexpr const char* HostAction = "host";
constexpr const char* SyncAction = "sync";
constexpr const char* FolderAction = "folder";
constexpr const char* LinkAction = "link";
constexpr const char* SyncFailedTarget = "syncFailed";
constexpr const char* AccessTarget = "access";

// The icon keys of the online watch.
constexpr const char* HostOnlineIcon = "hostOnline";
constexpr const char* HostWatchEndedIcon = "hostWatchEnded";
constexpr const char* HostsKind = "hosts";

}  // namespace Pylonar::UI::NoticeRules
