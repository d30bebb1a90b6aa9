// The terminal page: font, colours, cursor, mouse and clipboard, history and sound and the
// defaults of SSH connections, under a preview of the chosen look.
#include "main/ui/settings/pages/terminal_page.h"

#include <charconv>
#include <cmath>

#include <QFontDatabase>
#include <QPointer>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/ssh/sftp/file_host.h"
#include "main/ssh/server_shell.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/ui/term_look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/pages/terminal_preview.h"
#include "main/ui/settings/setting_rows.h"

namespace Pylonar::UI {

using Base::Prefs;
using Ssh::TermLook;

namespace {
using Items = std::vector<std::pair<std::string, QString>>;

// The key and the label are made apart: `label` gives the text the person reads, while the key
// comes from KeyOf. The rows pass their stored number through KeyOf too, so both sides spell it
// alike and the current choice can be matched as text.
Items NumberItems(const std::vector<double>& values, const std::function<std::string(double)>& label) {
  Items out;
  for (double v : values) out.push_back({TerminalPage::KeyOf(v), Q(label(v))});
  return out;
}
}  // namespace

// std::from_chars stops at the first character that does not belong to the number, so its end is
// compared with the end of the key: "14px" stops at the "p" and gives none, and an empty key fails
// with an error code. It also accepts "inf" and "nan", which the isfinite check turns away before
// they can be stored.
std::optional<double> TerminalPage::Number(const std::string& key) {
  double v = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
  if (ec != std::errc() || end != key.data() + key.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Without a precision std::to_chars writes the shortest text that reads back as the same double,
// and uses an exponent where that is shorter. So 1.15 gives "1.15" and 20000 gives "20000", but
// 100000 gives "1e+05"; Number reads each of them back unchanged. Such a text has at most 24
// characters, so it fits the buffer.
std::string TerminalPage::KeyOf(double value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

QWidget* TerminalPage::Build(const SettingsPageContext& context) {
  const std::shared_ptr<SettingsServices> services = SettingsPagesSetup::Of(context);
  QWidget* page = SettingRows::PageHead(Tr("터미널"), Tr("SSH 터미널의 모양과 동작, 연결의 기본값입니다. 컴퓨터마다 따로 정한 값이 먼저 쓰입니다."));
  auto* preview = new TermPreview;
  preview->setObjectName("settingsTermPreview");
  // The wrapper is there for the 12 px above the preview. Adding the preview to its layout also
  // makes the wrapper its parent, so the two are destroyed together. The cast below relies on
  // PageHead giving the page a QVBoxLayout, as it yields null for another kind of layout.
  auto* holder = new QWidget;
  auto* hv = new QVBoxLayout(holder);
  hv->setContentsMargins(0, 12, 0, 0);
  hv->addWidget(preview);
  qobject_cast<QVBoxLayout*>(page->layout())->addWidget(holder);
  // The row handlers hold copies of `look`, and with it this pointer. QPointer turns null when the
  // preview is destroyed, so a handler called after that skips the redraw instead of touching a
  // dead widget.
  QPointer<TermPreview> shown(preview);

  // A look change: redraw the preview and apply to every open view.
  auto look = [services, shown] {
    // No look given means SetLook reads the current one again. The handlers below therefore store
    // the new value first and call `look` last; the other way round the preview would show the
    // setting before the change.
    if (shown) shown->SetLook(std::nullopt);
    if (auto& fn = services->terminalChanged) fn();
  };
  // Number choices: a key that is no number is an error of this page and changes nothing.
  auto number = [look](const char* key, bool applies) {
    // Each call makes the handler of one row. The handler keeps the `key` pointer and not a copy
    // of its text, so pass a constant that lives as long as the program, never the c_str() of a
    // temporary string.
    return [look, key, applies](const std::string& k) {
      auto v = Number(k);
      if (!v) {
        Base::App::Log(std::string("Settings: ") + key + " got a choice that is no number: " + k);
        return;
      }
      Prefs::SetNumber(key, *v);
      // `applies` is false for settings that are stored without redrawing the preview or calling
      // terminalChanged, such as the keep-alive interval.
      if (applies) look();
    };
  };
  // Unlike `number`, this stores the key as it comes, so the keys listed in a row are exactly the
  // strings that end up in the settings.
  auto text = [look](const char* key, bool applies) {
    return [look, key, applies](const std::string& k) {
      Prefs::SetString(key, k);
      if (applies) look();
    };
  };
  auto flag = [look](const char* key, bool applies) {
    return [look, key, applies](bool v) {
      Prefs::SetBool(key, v);
      if (applies) look();
    };
  };

  // ---- Font ----
  QWidget* font = SettingRows::Section(page, Tr("글꼴"));
  {
    // FontChoices picks from the installed families. The search through `fonts` drops a name that
    // comes up twice and keeps its first place, so that no two items of the row share a key.
    std::vector<std::string> installed;
    for (const QString& f : QFontDatabase::families()) installed.push_back(f.toStdString());
    Items fonts;
    for (const std::string& f : TermLook::FontChoices(installed))
      if (std::none_of(fonts.begin(), fonts.end(), [&](const auto& i) { return i.first == f; })) fonts.push_back({f, Q(f)});
    std::string current = Prefs::GetString(TermLook::FontKey, TermLook::DefaultFont);
    SettingRows::ChoiceRow(font, Tr("글꼴"), Tr("고정 폭 글꼴만 보입니다."), fonts, current, text(TermLook::FontKey, true));
  }
  // The stored size goes through KeyOf to become an item key: 14 becomes "14", the key NumberItems
  // made for the same number. A plain std::to_string would give "14.000000" and match no item.
  SettingRows::ChoiceRow(font, Tr("글자 크기"), {}, NumberItems({10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24}, [](double v) { return Base::Lang::Format("{0}px", {v}); }),
                         KeyOf(Prefs::GetNumber(TermLook::FontSizeKey, 14)), number(TermLook::FontSizeKey, true));
  SettingRows::ChoiceRow(font, Tr("줄 높이"), {}, NumberItems({1, 1.1, 1.15, 1.2, 1.3, 1.4, 1.5}, [](double v) { return Base::Lang::TrFormat("{0}배", v); }),
                         KeyOf(Prefs::GetNumber(TermLook::LineHeightKey, 1.15)), number(TermLook::LineHeightKey, true));

  // ---- Colours ----
  QWidget* colours = SettingRows::Section(page, Tr("색"));
  {
    Items schemes;
    for (const auto& s : TermLook::Schemes()) schemes.push_back({s.Id, Q(s.Label) + (s.Light ? " " + Tr("(밝은 색)") : QString())});
    // The scheme has its own setter in Prefs instead of a key, so `text` cannot serve here. The
    // handler keeps the same order: store, then `look`.
    SettingRows::ChoiceRow(colours, Tr("색 구성"), {}, schemes, Prefs::ThemeText(), [look](const std::string& k) {
      Prefs::SetThemeText(k);
      look();
    });
  }
  SettingRows::ToggleRow(colours, Tr("굵은 글자를 밝은 색으로"), Tr("굵게 쓴 기본 8색을 밝은 8색으로 보입니다."),
                         Prefs::GetBool(TermLook::BoldBrightKey, true), flag(TermLook::BoldBrightKey, true));

  // ---- Cursor ----
  QWidget* cursor = SettingRows::Section(page, Tr("커서"));
  SettingRows::ChoiceRow(cursor, Tr("커서 모양"), {}, {{"block", Tr("블록")}, {"underline", Tr("밑줄")}, {"bar", Tr("세로 막대")}},
                         Prefs::GetString(TermLook::CursorKey, TermLook::DefaultCursor), text(TermLook::CursorKey, true));
  SettingRows::ToggleRow(cursor, Tr("커서 깜박임"), {}, Prefs::GetBool(TermLook::BlinkKey, true), flag(TermLook::BlinkKey, true));

  // ---- Mouse and clipboard ----
  QWidget* mouse = SettingRows::Section(page, Tr("마우스와 클립보드"));
  SettingRows::ToggleRow(mouse, Tr("고르면 복사"), Tr("끌어서 고른 글자를 바로 클립보드에 넣습니다."),
                         Prefs::GetBool(TermLook::CopyOnSelectKey, true), flag(TermLook::CopyOnSelectKey, true));
  SettingRows::ToggleRow(mouse, Tr("오른쪽 클릭으로 붙여넣기"), Tr("끄면 오른쪽 클릭이 메뉴를 엽니다."),
                         Prefs::GetBool(TermLook::RightPasteKey, true), flag(TermLook::RightPasteKey, true));
  // The only switch of this section that does not call `look`: the question before pasting changes
  // nothing in the preview, and open views are not notified of it from here.
  SettingRows::ToggleRow(mouse, Tr("여러 줄 붙여넣기 전에 묻기"), Tr("줄마다 명령으로 실행될 수 있어 먼저 보여 주고 묻습니다."),
                         Prefs::GetBool(Ssh::SshView::PasteConfirmKey, true), flag(Ssh::SshView::PasteConfirmKey, false));
  SettingRows::ToggleRow(mouse, Tr("Ctrl을 누를 때만 링크 열기"), Tr("끄면 링크를 누르기만 해도 엽니다."),
                         Prefs::GetBool(TermLook::LinkCtrlKey, false), flag(TermLook::LinkCtrlKey, true));

  // ---- History and sound ----
  QWidget* history = SettingRows::Section(page, Tr("기록과 소리"));
  // The last choice has the key "1e+05", as that is shorter than "100000". It still works, because
  // the stored number gets the same spelling from KeyOf and Number turns the key back into 100000.
  // A key typed by hand as "100000" would not match.
  SettingRows::ChoiceRow(history, Tr("되돌려 볼 줄 수"), {}, NumberItems({1000, 5000, 10000, 20000, 50000, 100000}, [](double v) { return Base::Lang::TrFormat("{0}줄", v); }),
                         KeyOf(Prefs::GetNumber(TermLook::ScrollbackKey, 20000)), number(TermLook::ScrollbackKey, true),
                         Tr("줄이 많을수록 메모리를 더 씁니다."));
  SettingRows::ChoiceRow(history, Tr("벨"), {}, {{"none", Tr("없음")}, {"sound", Tr("소리")}, {"visual", Tr("화면 깜박임")}},
                         Prefs::GetString(TermLook::BellKey, TermLook::DefaultBell), text(TermLook::BellKey, true));

  // ---- Connection ----
  QWidget* conn = SettingRows::Section(page, Tr("연결"));
  SettingRows::ChoiceRow(conn, Tr("Backspace 키"), {}, {{TermLook::BackspaceDel, "DEL (^?)"}, {TermLook::BackspaceBs, "BS (^H)"}},
                         Prefs::GetString(TermLook::BackspaceKey, TermLook::BackspaceDel), text(TermLook::BackspaceKey, true),
                         Tr("오래된 서버가 Backspace를 잘못 받으면 BS로 바꿉니다."));
  {
    Items charsets;
    for (const auto& c : Ssh::TermCharsets::All()) charsets.push_back({c.Id, Q(c.Label)});
    // Stored without `look`, so changing it sends no terminalChanged to the open views.
    SettingRows::ChoiceRow(conn, Tr("문자 집합"), {}, charsets, Prefs::GetString(Ssh::SshView::CharsetKey, "utf-8"),
                           text(Ssh::SshView::CharsetKey, false), Tr("다음 연결부터 쓰입니다."));
  }
  {
    Items types;
    // The type names serve as both key and label and are left untranslated, since the chosen
    // string itself is what gets stored.
    for (const char* t : {"xterm-256color", "xterm", "screen-256color", "vt100", "linux"}) types.push_back({t, t});
    SettingRows::ChoiceRow(conn, Tr("터미널 종류"), {}, types,
                           Prefs::GetString(Ssh::SshView::TermTypeKey, Ssh::SshView::DefaultTermType),
                           text(Ssh::SshView::TermTypeKey, false), Tr("서버가 색을 잘못 보이면 xterm으로 바꿔 봅니다."));
  }
  // These keys are written by hand but compared with what KeyOf makes of the stored number, so
  // they need its spelling: 30 gives "30", and an item "30.0" would never show as chosen. "0" is
  // an ordinary number to Number and is stored as 0, the choice that sends nothing.
  SettingRows::ChoiceRow(conn, Tr("연결 유지 신호"), {},
                         {{"0", Tr("보내지 않음")}, {"15", Tr("15초마다")}, {"30", Tr("30초마다")}, {"60", Tr("1분마다")}, {"120", Tr("2분마다")}},
                         KeyOf(Prefs::GetNumber(Ssh::SshView::KeepAliveKey, Ssh::SshView::DefaultKeepAliveSec)),
                         number(Ssh::SshView::KeepAliveKey, false), Tr("공유기가 쉬는 연결을 끊으면 더 짧게 합니다."));
  SettingRows::ToggleRow(conn, Tr("로캘 보내기"),
                         Tr("프로그램의 언어와 문자 집합에 맞는 로캘을 서버에 보냅니다.") + "\n" + Tr("끄면 서버의 기본 로캘을 씁니다."),
                         Prefs::GetBool(Ssh::SshView::SendLocaleKey, true), flag(Ssh::SshView::SendLocaleKey, false));
  // The same rule holds for these hand-written keys: plain seconds, spelled as KeyOf spells them.
  SettingRows::ChoiceRow(conn, Tr("연결 제한 시간"), {},
                         {{"5", Tr("5초")}, {"15", Tr("15초")}, {"30", Tr("30초")}, {"60", Tr("1분")}},
                         KeyOf(Prefs::GetNumber(Sftp::FileHost::ConnectTimeoutKey, Sftp::FileHost::DefaultConnectTimeout)),
                         number(Sftp::FileHost::ConnectTimeoutKey, false));
  SettingRows::ToggleRow(conn, Tr("끊기면 다시 연결"), Tr("네트워크가 끊기거나 서버가 연결을 닫으면 다시 연결합니다. 셸을 끝낸 때는 다시 연결하지 않습니다."),
                         Prefs::GetBool(Ssh::SshView::AutoReconnectKey, false), flag(Ssh::SshView::AutoReconnectKey, false));
  // Stored only, like the other switches of this section; the preview has no part that depends on
  // it.
  SettingRows::ToggleRow(conn, Tr("셸 표시 켜기"),
                         Tr("서버의 bash나 zsh에 프롬프트와 현재 폴더 표시를 넣어 명령의 끝과 폴더를 압니다.") + "\n" +
                             Tr("컴퓨터의 설정에서 막을 수 있습니다."),
                         Prefs::GetBool(Ssh::SshView::IntegrationKey, true), flag(Ssh::SshView::IntegrationKey, false));
  return page;
}

}  // namespace Pylonar::UI
