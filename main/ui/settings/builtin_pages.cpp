// The pages of the settings window that come with the frame: the first page and the page of
// the notices that may reach the person.
#include <QWidget>

#include "main/base/prefs.h"
#include "main/kit/modal.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_pages.h"

namespace Pylonar::UI {

using Base::Prefs;

// Builds two pages of the settings window as widget trees, both starting from
// SettingRows::PageHead. The alerts page is driven by a table: a row holds a preference key and
// its two texts, and the loop turns it into a switch that reads its state once and writes each
// change straight to Prefs.
QWidget* BuildGeneralPage(const SettingsPageContext&) {
  return SettingRows::PageHead(Tr("일반"), Tr("프로그램 전체에 쓰이는 설정입니다."));
}

QWidget* BuildAlertsPage(const SettingsPageContext&) {
  QWidget* page = SettingRows::PageHead(Tr("알림"));
  QWidget* s = SettingRows::Section(page, Tr("알림"));
  struct Row {
    const char* key;
    QString label, hint;
  };
  const Row rows[] = {
      {"toastHostOnline", Tr("컴퓨터가 켜지면 알리기"),
       Tr("기다리던 저장된 컴퓨터가 온라인이 되거나 기다림이 끝나면 알림 영역에 알립니다. 알림 목록에는 꺼 두어도 남습니다.")},
      {"toastTransfers", Tr("파일 전송이 끝나면 알리기"),
       Tr("전송 창을 숨겨 두었을 때 끝난 전송의 수를 알립니다.")},
      {"toastAccount", Tr("계정 알림 보이기"), Tr("클라우드 계정이 보내는 메시지를 알림 영역에 보입니다.")},
      {"toastWebRemote", Tr("웹 원격 알림 보이기"),
       Tr("브라우저에서 이 PC에 접속하는 일을 알림 영역에 보입니다. 꺼 두면 알림 목록과 기록에만 남습니다.")},
      {"toastSsh", Tr("SSH 세션 알림 보이기"), Tr("터미널의 명령이 끝나는 것과 같은 세션의 일을 알립니다.")},
      {"toastWake", Tr("예약한 깨우기를 알리기"), Tr("예약한 시간에 컴퓨터를 깨울 때 그 컴퓨터의 이름을 알립니다.")},
  };
  for (const Row& r : rows) {
    std::string key = r.key;
    // A key that was never stored counts as on, so alerts stay on until the person turns them off.
    bool on = Prefs::GetBool(key, true);
    // The handler keeps its own copy of the key, since it runs long after the loop's locals are
    // gone.
    SettingRows::ToggleRow(s, r.label, r.hint, on, [key](bool v) { Prefs::SetBool(key, v); });
  }
  SettingRows::NoteRow(s, Tr("여기서 끈 알림은 다음 알림부터 보이지 않습니다. 이미 뜬 알림은 그대로입니다."));
  return page;
}

}  // namespace Pylonar::UI
