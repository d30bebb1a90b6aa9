/*
 * Builds the notice about the browser's certificate warning and gates a sign-in on it. Then is the
 * entry point: it asks Wanted, runs the sign-in straight away when no notice is due, and otherwise
 * shows the dialog from Make, filled by Body, and goes on only after a yes. Nothing is kept
 * between calls; the address and file come from Endpoints each time.
 */
#include "main/ui/account/sign_in_notice.h"

#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/cloud/account/endpoints.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {
const QString WarnGlyph = QString::fromUtf8("\xE2\x9A\xA0");  // ⚠
}  // namespace

QWidget* SignInNotice::Body(const QString& address, const QString& caFile) {
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  // Adds one wrapped paragraph to the column, in call order. The text can be selected with the
  // mouse, so the file's path can be copied into the browser's import dialog.
  auto text = [&](const QString& t, double size = 13.5, int weight = 400) {
    auto* b = Ui::Text(Ui::KeepWords(t), size, Ui::TextTone, weight, true);
    b->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(b);
    return b;
  };
  const std::string a = address.toStdString(), file = caFile.toStdString();
  text(Q(Base::Lang::TrFormat("{0}의 인증서는 인증 기관 파일 {1}에서 발급되었습니다. 웹 브라우저는 이 인증 기관을 모르기 때문에, 로그인 페이지를 열면 연결이 비공개가 아니라는 경고를 표시합니다.",
                              {a, file})));
  text(Tr("경고 없이 열려면 먼저 이 파일을 브라우저에 추가하세요."), 13.5, 700);
  text(Tr("Firefox: 설정 › 개인 정보 및 보안 › 인증서 보기 › 인증 기관 › 가져오기에서 이 파일을 고르고, 웹사이트 식별을 신뢰하도록 체크합니다."), 13);
  text(Tr("Chrome, Chromium: 설정 › 개인 정보 보호 및 보안 › 보안 › 인증서 관리 › 인증 기관 › 가져오기에서 이 파일을 고르고, 웹사이트 식별을 신뢰하도록 체크합니다."), 13);
  text(Q(Base::Lang::TrFormat("그다음 로그인하세요. 파일을 추가하지 않으면 경고가 보입니다. 주소가 {0}이고 직접 운영하는 서비스일 때만 계속하세요.", {a})), 13);
  return body;
}

Modal* SignInNotice::Make(QWidget* owner, const QString& address, const QString& caFile) {
  auto* m = new Modal(owner, Tr("브라우저에 경고가 표시됩니다"), address, WarnGlyph, Ui::WarningTone, 520);
  m->setObjectName("SignInNotice");
  m->SetContent(Body(address, caFile));
  m->AddButton(Tr("취소"), false);
  m->AddButton(Tr("브라우저 열기"), true);
  return m;
}

bool SignInNotice::Wanted() { return Cloud::Endpoints::OwnService() && !Cloud::Endpoints::CaFile().empty(); }

void SignInNotice::Then(QWidget* owner, const std::function<void()>& go) {
  const std::string caFile = Cloud::Endpoints::CaFile();
  if (!Wanted()) {
    go();
    return;
  }
  Modal* m = Make(owner, QString::fromStdString(Cloud::Endpoints::ApiBase()), QString::fromStdString(caFile));
  // A dialog closed without either button gives no value, which counts as a cancel. The dialog is
  // deleted before the sign-in starts.
  const bool confirmed = m->ShowModal().value_or(false);
  delete m;
  if (confirmed) go();
}

}  // namespace Pylonar::UI
