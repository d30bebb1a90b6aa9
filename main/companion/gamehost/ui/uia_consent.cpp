#include "main/companion/gamehost/ui/uia_consent.h"

#include <future>
#include <memory>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "main/base/lang.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/ui.h"

namespace Pylonar::Companion {

UI::Modal* UiaConsent::Make(QWidget* owner, const std::string& deviceName, UiaChoice& choice) {
  QString device = QString::fromStdString(deviceName);
  auto* m = new UI::Modal(owner, UI::Tr("창 원격 조작 요청"), device, QString(QChar(0x003F)), UI::Ui::WarningTone, Width);
  m->SetContent(UI::Ui::Text(
      QString::fromStdString(Base::Lang::TrFormat(
          "{0}이(가) 이 PC의 창을 읽거나 조작하려고 합니다. 허락하면 그 기기가 창의 단추를 누르고 글자를 입력할 수 "
          "있습니다.",
          deviceName)),
      13.5, UI::Ui::BodyTone, 400, true));
  choice = UiaChoice::Deny;
  auto add = [&](const char* text, UiaChoice value, bool primary) {
    m->AddButton(UI::Tr(text), primary, [&choice, value] { choice = value; }, std::nullopt, true, primary, primary);
  };
  add("항상 거부", UiaChoice::AlwaysDeny, false);
  add("거부", UiaChoice::Deny, false);
  add("1시간 허용", UiaChoice::AllowHour, false);
  add("항상 허용", UiaChoice::AlwaysAllow, true);
  return m;
}

UiaChoice UiaConsent::Ask(QWidget* owner, const std::string& deviceName) {
  UiaChoice choice = UiaChoice::Deny;
  std::unique_ptr<UI::Modal> m(Make(owner, deviceName, choice));
  if (!m->ShowModal().has_value()) return UiaChoice::Deny;
  return choice;
}

UiaChoice UiaConsent::AskFromAnyThread(QWidget* owner, const std::string& deviceName) {
  auto* app = QCoreApplication::instance();
  if (!app) return UiaChoice::Deny;
  if (QThread::currentThread() == app->thread()) return Ask(owner, deviceName);
  auto done = std::make_shared<std::promise<UiaChoice>>();
  auto result = done->get_future();
  QMetaObject::invokeMethod(app, [done, owner, deviceName] { done->set_value(Ask(owner, deviceName)); },
                            Qt::QueuedConnection);
  return result.get();
}

}  // namespace Pylonar::Companion
