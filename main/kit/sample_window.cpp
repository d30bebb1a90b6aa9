// Renders the kit's controls and dialogs in the dark and the light look to PNG files, for a
// person to look at: ui_kit_sample <folder>.
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/prefs.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/sample_shots.h"
#include "main/kit/ui.h"

using namespace Pylonar::UI;

namespace {

QWidget* Sample() {
  auto* w = new QWidget;
  w->setAutoFillBackground(true);
  w->resize(760, 420);
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(28, 24, 28, 24);
  v->setSpacing(16);
  auto* head = new QHBoxLayout;
  auto* logo = new Logo;
  logo->setFixedSize(30, 30);
  head->addWidget(logo);
  head->addWidget(Ui::Text("Pylonar", 20, Ui::TextTone, 800));
  head->addStretch(1);
  head->addWidget(StateMark::Label(Tr("연결됨"), 12.5, Ui::SubTone, 500, 0));
  head->addWidget(Ui::GlyphButton(QString(QChar(0x2699)), Tr("설정"), 12));
  v->addLayout(head);

  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  auto* left = new QWidget;
  auto* lv = new QVBoxLayout(left);
  lv->setContentsMargins(0, 0, 0, 0);
  lv->setSpacing(0);
  lv->addWidget(Ui::Field(Tr("이름"), Ui::Input("", Tr("컴퓨터 이름")), Tr("목록에 보이는 이름입니다.")));
  lv->addWidget(Ui::Field(Tr("언어"), Ui::Combo({{"ko", "한국어"}, {"en", "English"}}, "ko")));
  auto* sw = new Switch(Tr("애니메이션"), true);
  lv->addWidget(sw);
  lv->addWidget(new Switch(Tr("시스템 색상 따르기"), false));
  lv->addStretch(1);
  row->addWidget(left, 1);

  auto* cardBody = new QWidget;
  auto* cv = new QVBoxLayout(cardBody);
  cv->setContentsMargins(0, 0, 0, 0);
  cv->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->addWidget(StateMark::Dot(Ui::OkTone, 9, false));
  top->addWidget(Ui::Text("office-pc", 15, Ui::TextTone, 700), 1);
  auto* spin = new Spinner;
  spin->setFixedSize(22, 22);
  top->addWidget(spin);
  cv->addLayout(top);
  cv->addWidget(Ui::Text("192.168.0.24 · RDP", 12.5, Ui::SubTone));
  cv->addSpacing(4);
  cv->addWidget(Ui::Points(QString::fromUtf8("긴 한국어 문장도 낱말이 잘리지 않고 줄이 바뀝니다\n두 번째 점")));
  cv->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Ui::Button(Tr("연결"), true));
  buttons->addWidget(Ui::Button(Tr("편집"), false));
  buttons->addStretch(1);
  buttons->addWidget(Ui::ToolButton(QString(QChar(0x2605)), nullptr, Tr("즐겨찾기"), true));
  cv->addLayout(buttons);
  row->addWidget(Ui::ClothButton(cardBody, 18), 1);
  v->addLayout(row, 1);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  SampleShots shots(argc, argv);
  shots.Still();
  for (const char* scheme : {Look::Dark, Look::Light}) {
    Look::Set(Look::DefaultDesign, scheme);
    QString s = scheme;
    std::unique_ptr<QWidget> w(Sample());
    shots.Save(w.get(), "kit-" + s + ".png");
    std::unique_ptr<Modal> ask(Dialogs::MakeAsk(nullptr, Tr("연결을 끊을까요?"),
                                                Tr("이 컴퓨터와의 연결을 끊습니다. 열려 있는 파일 전송도 멈춥니다."),
                                                Tr("끊기"), true));
    ask->adjustSize();
    shots.Save(ask.get(), "ask-" + s + ".png");
  }
  return 0;
}
