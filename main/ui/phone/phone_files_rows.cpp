/*
 * Turns phone entries and failures into what the list shows: icons, dates, sort order and
 * messages. The functions hold no state beyond a constant table of file groups, and work from
 * their arguments plus the clock, the local time zone and the current language. Sort keys pass
 * through ParseSort and SortName, whose strings also serve as the saved setting.
 */
#include "main/ui/phone/phone_files_rows.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "main/base/lang.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/phone/files/phone_files_client.h"
#include "main/phone/link/phone_file_calls.h"
#include "main/ui/phone/phone_files_shared.h"
#include "platform/clock.h"

namespace Pylonar::UI::PhoneFilesRows {

using Base::Lang;
using namespace PhoneFilesShared;

namespace {

const QString FileGlyph(QChar(0x25A1));

// The kinds of file by extension: the glyph and colour of each group.
struct Group {
  const char* glyph;
  uint32_t colour;
  bool picture;
  std::vector<const char*> extensions;
};
// Built once on the first call. FileIcon treats index 0 specially, so the document group has to
// stay first.
const std::vector<Group>& Groups() {
  static const std::vector<Group> g = {
      {"\u25A4", 0xFF5B8DEF, false,
       {"txt", "md", "doc", "docx", "odt", "rtf", "pdf", "xls", "xlsx", "ods", "ppt", "pptx"}},
      {"\u25A3", 0xFF2FB67C, true, {"jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "heif", "tif", "tiff"}},
      {"\u25B6", 0xFFE5534B, false, {"mp4", "mov", "mkv", "avi", "webm", "3gp", "m4v", "wmv", "flv"}},
      {"\u266B", 0xFFB46EE8, false, {"mp3", "m4a", "aac", "flac", "wav", "ogg", "opus", "amr"}},
      {"\u25A6", 0xFFE0A33A, false, {"zip", "rar", "7z", "tar", "gz", "xz", "bz2"}},
      {"\u2699", 0xFF8A8F98, false, {"apk", "exe", "msi", "deb", "rpm", "appimage", "sh"}},
      {"\u2709", 0xFF3AB0C8, false, {"vcf", "ics"}},
  };
  return g;
}

}  // namespace


Kind FileIcon(const std::string& name, bool folder) {
  if (folder) return {FolderGlyph, Ui::WarningTone, false};
  auto dot = name.rfind('.');
  // Only the text after the last dot counts: "a.tar.gz" is looked up as "gz". A name without a
  // dot, or ending in one, matches no group and gets the muted file icon.
  if (dot != std::string::npos) {
    std::string ext = name.substr(dot + 1);
    ext.erase(0, ext.find_first_not_of('.'));
    ext = Lower(ext);
    for (size_t i = 0; i < Groups().size(); ++i) {
      const auto& g = Groups()[i];
      // The first group's own glyph is the same character as FolderGlyph, so documents take
      // FileGlyph to stay distinct from folders.
      for (const char* e : g.extensions)
        if (ext == e) return {i == 0 ? FileGlyph : QString::fromUtf8(g.glyph), Tone::Fixed(g.colour), g.picture};
    }
  }
  return {FileGlyph, Ui::MutedTone, false};
}

QString DateText(int64_t unixMs) {
  // Zero or negative means no known date; callers leave the part out when the text is empty.
  if (unixMs <= 0) return {};
  const time_t secs = time_t(unixMs / 1000);
  std::tm local{}, now{};
  localtime_r(&secs, &local);
  const time_t nowSecs = time_t(Sys::UnixMs() / 1000);
  localtime_r(&nowSecs, &now);
  char buf[64];
  const std::string pattern = local.tm_year == now.tm_year ? Lang::Tr("%m월 %d일 %H:%M") : Lang::Tr("%Y년 %m월 %d일");
  std::strftime(buf, sizeof buf, pattern.c_str(), &local);
  return QString::fromUtf8(buf);
}

QString AgeText(int64_t unixMs, int64_t nowMs) {
  // With nowMs 100000, a stamp of 104000 passes both tests, 106000 is too far ahead, and 40000 is
  // exactly a minute old and gets the date.
  if (unixMs <= nowMs + 5000 && nowMs - unixMs < 60'000) return Tr("방금");
  return DateText(unixMs);
}

std::string LastSegment(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ErrorText(std::exception_ptr error) {
  try {
    // The pointer must not be null. Handlers are tried from the top, so the specific types stay
    // above the general ones.
    std::rethrow_exception(error);
  } catch (const Link::PhoneFileCalls::FilesLinkFailed& e) {
    if (e.Reason == Link::PhoneFileCalls::NetworkReason) return Lang::Tr("네트워크에 연결되어 있지 않습니다. 연결을 확인해 주세요.");
    if (e.Reason == Link::PhoneFileCalls::RelayLabel) return Lang::Tr("중계 서버를 쓸 수 없어 휴대폰에 닿지 못했습니다.");
    return Lang::Tr("휴대폰에 연결하지 못했습니다. 휴대폰 앱이 켜져 있는지 확인해 주세요.");
  } catch (const Link::PhoneFilesClient::Outdated&) {
    return Lang::Tr("휴대폰 앱이 오래되었습니다. 앱을 업데이트해 주세요.");
  } catch (const Link::PhoneFilesClient::Stopped&) {
    return Lang::Tr("멈췄습니다.");
  } catch (const Link::PhoneFilesClient::Failed& e) {
    return e.what();
  } catch (const std::logic_error& e) {
    return e.what();
  } catch (const std::exception& e) {
    return Lang::TrFormat("문제가 생겼습니다: {0}", std::string(e.what()));
  } catch (...) {
    return Lang::TrFormat("문제가 생겼습니다: {0}", std::string("?"));
  }
}

Sort ParseSort(const std::string& key) {
  if (key == "modified") return Sort::Modified;
  if (key == "size") return Sort::Size;
  // An unknown key falls back to the name order, so an odd saved setting still gives a valid sort.
  return Sort::Name;
}
std::string SortName(Sort sort) {
  switch (sort) {
    case Sort::Modified: return "modified";
    case Sort::Size: return "size";
    default: return "name";
  }
}

void Order(std::vector<Row>& rows, Sort sort) {
  // The comparisons are strict, as the sort requires; dates and sizes run from high to low.
  std::stable_sort(rows.begin(), rows.end(), [sort](const Row& a, const Row& b) {
    if (a.IsDir != b.IsDir) return a.IsDir;
    switch (sort) {
      case Sort::Modified: return a.Modified > b.Modified;
      case Sort::Size: return a.Size > b.Size;
      default: return QString::localeAwareCompare(Q(a.Name).toLower(), Q(b.Name).toLower()) < 0;
    }
  });
}

}  // namespace Pylonar::UI::PhoneFilesRows
