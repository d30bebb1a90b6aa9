// The step dialogs of the editor (text, click, seconds, wait area, click on text, UI element)
// and the screen area picker. They return their answers and store nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QApplication>
#include <QThreadPool>

#include "main/base/lang_count.h"
#include "main/macros/macro_options.h"
#include "main/macros/ui/macro_ui.h"
#include "main/macros/ui/macro_ui_parts.h"
#include "main/kit/modal.h"

namespace Pylonar::MacroUi {

using Base::Lang;
using Macros::MacroEdit;
using Macros::MacroGeometry;
using Macros::MacroGlyphs;
using Macros::MacroOptions;
using Macros::MacroTexts;
using Macros::UiTarget;
using UI::Ui;
using Kinds = MacroStep::Kinds;

namespace {

// Builds modal dialogs that block in ShowModal and then turn the contents of their widgets into a
// return value, with an empty answer when there is nothing to apply. Areas travel as text, where
// an empty string is the whole screen, and PickArea is the picker they share, drawing on an
// AreaCanvas. Dialogs that can edit take the present values as arguments, so the same code adds
// and edits. AskUi alone leaves the UI thread, to ask a linked PC about an element, and returns
// through a queued call. The timeout list keys its items by seconds.
QComboBox* TimeoutCombo(int32_t selected) {
  std::vector<std::pair<std::string, QString>> items;
  for (int32_t s : MacroOptions::TimeoutPresets()) items.push_back({std::to_string(s), Q(MacroTexts::SecondsText(s * 1000))});
  auto* c = Ui::Combo(items, std::to_string(selected));
  c->setObjectName("stepTimeout");
  return c;
}

// Falls back to 10 when the key is not a number, the same value that new steps start with.
int32_t ComboInt(QComboBox* c) { return static_cast<int32_t>(MacroOptions::ParseNumber(Ui::ComboKey(c)).value_or(10)); }

// The frame with the selection drawn over it; drags select in frame pixels.
class AreaCanvas : public QWidget {
 public:
  // The widget is exactly the scaled frame, so a position divided by the scale is a frame pixel,
  // with no margin to take off.
  AreaCanvas(QImage frame, double scale) : frame_(std::move(frame)), s_(scale) {
    setFixedSize(static_cast<int>(frame_.width() * s_), static_cast<int>(frame_.height() * s_));
    setCursor(Qt::CrossCursor);
  }
  // Tells whether x, y, w and h hold a selection. PickArea sets all five to show an earlier area
  // and reads them back when the user accepts.
  bool has = false;
  double x = 0, y = 0, w = 0, h = 0;  // frame pixels

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(rect(), frame_);
    if (!has) return;
    QColor accent = Ui::Accent.Color();
    QColor fill = accent;
    fill.setAlpha(30);
    p.setPen(QPen(accent, 2));
    p.setBrush(fill);
    p.drawRect(QRectF(x * s_, y * s_, w * s_, h * s_));
  }
  // A press only marks the start. The old selection stays until the pointer moves, so a plain
  // click does not erase it.
  void mousePressEvent(QMouseEvent* e) override {
    start_ = Clamp(e->position());
    dragging_ = true;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!dragging_) return;
    QPointF c = Clamp(e->position());
    // Taking the smaller corner and the absolute distance makes the direction of the drag
    // irrelevant. At scale 0.5, a drag from 300, 200 back to 100, 50 gives x 200, y 100, width 400
    // and height 300.
    x = std::min(start_.x(), c.x()) / s_;
    y = std::min(start_.y(), c.y()) / s_;
    w = std::abs(c.x() - start_.x()) / s_;
    h = std::abs(c.y() - start_.y()) / s_;
    has = true;
    update();
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

 private:
  // Qt keeps sending moves to the pressed widget after the pointer has left it, with positions
  // below 0 or past its size. Clamping keeps the selection inside the frame.
  QPointF Clamp(QPointF p) const {
    return {std::clamp(p.x(), 0.0, frame_.width() * s_), std::clamp(p.y(), 0.0, frame_.height() * s_)};
  }
  QImage frame_;
  double s_;
  bool dragging_ = false;
  QPointF start_;
};

// A caption over the description of an area, beside a pick button that works only while the
// session has a frame.
std::pair<UI::TextBlock*, QPushButton*> AreaRow(QVBoxLayout* into, const QString& caption, const std::string& region,
                                                MacroView& view, int top) {
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, top, 0, 0);
  grid->addWidget(Ui::Text(caption, 13.5, Ui::Strong, 500), 0, 0);
  auto* area = Ui::Text(AreaText(region), 12.5, Ui::Secondary);
  grid->addWidget(area, 1, 0);
  auto* pick = Ui::Button(TrQ("영역 고르기"), false, G(MacroGlyphs::Area));
  // Checked once, while the dialog is built. If the frame is gone by the time of the click,
  // PickArea returns no value and the area stays as it was.
  pick->setEnabled(view.CopyFrame().has_value());
  grid->addWidget(pick, 0, 1, 2, 1);
  grid->setColumnStretch(0, 1);
  into->addLayout(grid);
  return {area, pick};
}

}  // namespace

// Gives a default TextAnswer on cancel or when the field is empty. The text is not trimmed, so
// spaces alone count as text.
TextAnswer AskText(QWidget* owner) {
  UI::Modal dialog(owner, TrQ("글자 입력"), QString(), G(MacroGlyphs::Text), std::nullopt, 440);
  dialog.setObjectName("macroAskText");
  QVBoxLayout* v = nullptr;
  auto* content = Column(8, &v);
  auto* input = new QPlainTextEdit;
  input->setObjectName("askTextInput");
  input->setMinimumHeight(60);
  // QPlainTextEdit has no length limit of its own, so the text is cut after a change: a paste of
  // 600 characters keeps the first 500. Signals are blocked because setPlainText would call this
  // handler again, and the cursor is moved because replacing the text sends it to the start.
  QObject::connect(input, &QPlainTextEdit::textChanged, input, [input] {
    if (input->toPlainText().size() > 500) {
      QSignalBlocker quiet(input);
      input->setPlainText(input->toPlainText().left(500));
      input->moveCursor(QTextCursor::End);
    }
  });
  auto* clear = new QCheckBox(TrQ("먼저 입력란을 비우기"));
  clear->setObjectName("askTextClear");
  v->addWidget(input);
  v->addWidget(clear);
  v->addWidget(Ui::Text(TrQ("실행할 때 이 글자를 원격 컴퓨터에 입력합니다."), 12, Ui::Muted, std::nullopt, true));
  dialog.SetContent(content);
  dialog.AddButton(TrQ("취소"), false);
  dialog.AddButton(TrQ("추가"), true);
  // Waits for the event loop that ShowModal starts, so focus is asked for when the dialog is up.
  QTimer::singleShot(0, input, [input] { input->setFocus(); });
  if (dialog.ShowModal() != true || input->toPlainText().isEmpty()) return {};
  return {true, input->toPlainText().toStdString(), clear->isChecked()};
}

// Returns a list of steps, since one click can take more than one. Cancelling and typing something
// that is not a number both give no value, so the caller cannot tell them apart.
std::optional<std::vector<MacroStep>> AskClick(QWidget* owner, const Macro& macro, MacroView& view, ClickEdit edit) {
  auto frame = view.FrameSize();
  std::optional<std::pair<int32_t, int32_t>> known;
  // The frame size counts as known only when the view has a surface; otherwise ClickScreen has
  // just the macro to go by.
  if (view.Surface()) known = frame;
  auto [w, h] = MacroGeometry::ClickScreen(macro, known);
  UI::Modal dialog(owner, edit.Editing ? TrQ("편집") : TrQ("클릭 추가"), Q(Lang::TrFormat("화면 {0}×{1}", w, h)),
                   G(MacroGlyphs::Mouse), std::nullopt, 440);
  dialog.setObjectName("macroAskClick");
  auto* content = new QWidget;
  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(0, 0, 0, 0);
  // A new click starts in the middle, at 960 and 540 on a 1920×1080 screen; an edit starts from
  // the values passed in.
  auto* xIn = Ui::Input(QString::number(edit.Editing ? edit.X : w / 2), "X");
  auto* yIn = Ui::Input(QString::number(edit.Editing ? edit.Y : h / 2), "Y");
  xIn->setObjectName("askClickX");
  yIn->setObjectName("askClickY");
  grid->addWidget(Ui::Field("X", xIn), 0, 0);
  grid->setColumnMinimumWidth(1, 12);
  grid->addWidget(Ui::Field("Y", yIn), 0, 2);
  // Stays null while editing, where the box is not offered, so it is tested before it is read
  // below.
  QCheckBox* right = nullptr;
  if (!edit.Editing) {
    right = new QCheckBox(TrQ("오른쪽 버튼"));
    right->setObjectName("askClickRight");
    grid->addWidget(right, 1, 0, 1, 3);
  }
  dialog.SetContent(content);
  dialog.AddButton(TrQ("취소"), false);
  dialog.AddButton(edit.Editing ? TrQ("저장") : TrQ("추가"), true);
  if (dialog.ShowModal() != true) return std::nullopt;
  bool okX = false, okY = false;
  // Reads the number by the default locale first, so group separators are accepted, such as 1,200
  // in an English locale. If that fails, the text is read again without a locale.
  qlonglong x = QLocale().toLongLong(xIn->text().trimmed(), &okX), y = QLocale().toLongLong(yIn->text().trimmed(), &okY);
  if (!okX) x = xIn->text().trimmed().toLongLong(&okX);
  if (!okY) y = yIn->text().trimmed().toLongLong(&okY);
  if (!okX || !okY) return std::nullopt;
  // A number off the screen is not refused; it goes through ClampAxis with the size of its axis.
  return MacroEdit::Click(MacroGeometry::ClampAxis(x, w), MacroGeometry::ClampAxis(y, h), right && right->isChecked(),
                          MacroOptions::NewStepDelayMs);
}

// Asks again until the text converts or the user cancels. Each round starts from the initial value
// and not from the rejected text.
std::optional<int64_t> AskSeconds(QWidget* owner, const QString& title, int64_t initialMs) {
  const QString initial = Q(MacroTexts::Seconds(initialMs));
  while (true) {
    auto typed = UI::Dialogs::Prompt(owner, title, TrQ("초 (0에서 60까지, 예: 1.5)"), initial);
    if (!typed) return std::nullopt;
    if (auto ms = MacroOptions::SecondsToMs(typed->toStdString())) return ms;
  }
}

// Borrows the parser of a wait step, so the label reads a region the way the step does. Text
// without a region reads as the whole screen; a region 200 wide and 100 high reads 200×100 영역.
QString AreaText(const std::string& region) {
  MacroStep probe(Kinds::WAIT_SCREEN, 0, 0, 0, region, 0, false);
  auto r = probe.Region();
  if (!r) return TrQ("화면 전체");
  return Q(Lang::TrFormat("{0}×{1} 영역", r->W, r->H));
}

// No value means plain waiting, while an empty string means watching the whole screen, so a caller
// must test for a value and not for empty text.
std::optional<std::string> AskWaitArea(QWidget* owner, MacroView& view, const Macro& macro, const std::string& region) {
  auto current = std::make_shared<std::string>(region);
  UI::Modal dialog(owner, TrQ("화면 변화 기다리기"), QString(), G(MacroGlyphs::Wait), std::nullopt, 520);
  dialog.setObjectName("macroAskWaitArea");
  QVBoxLayout* v = nullptr;
  auto* content = Column(0, &v);
  v->addWidget(Ui::Text(TrQ("정한 시간 동안 그냥 기다리거나, 화면의 한 영역이 바뀔 때까지 기다릴 수 있습니다."), 14,
                        Ui::Strong, std::nullopt, true));
  auto row = AreaRow(v, TrQ("지켜볼 영역"), *current, view, 12);
  auto* area = row.first;
  auto* pick = row.second;
  area->setObjectName("waitAreaText");
  if (!pick->isEnabled())
    v->addWidget(Ui::Text(TrQ("세션 화면이 아직 없어서 영역을 고를 수 없습니다."), 12, Ui::Secondary, std::nullopt, true));
  QObject::connect(pick, &QPushButton::clicked, &dialog, [&, current] {
    // Cancelling the picker leaves the area alone. Choosing the whole screen returns an empty
    // string, which still counts as an answer and replaces the old area.
    if (auto r = PickAreaFor(&dialog, view, macro, *current)) {
      *current = *r;
      area->SetFullText(AreaText(*current));
    }
  });
  dialog.SetContent(content);
  dialog.AddButton(TrQ("그냥 기다리기"), false);
  dialog.AddButton(TrQ("화면 변화 기다리기"), true);
  if (dialog.ShowModal() != true) return std::nullopt;
  return *current;
}

// Serves both a new step and an existing one. The step's Text holds the words to find and,
// optionally, a region after them; HeadText and TailRegion take the two apart, and JoinText puts
// them together again.
std::optional<MacroStep> EditClickText(QWidget* owner, MacroView& view, const Macro& macro, std::optional<MacroStep> step) {
  auto region = std::make_shared<std::string>();
  if (step)
    if (auto r = step->TailRegion()) *region = MacroGeometry::RegionText(r->X, r->Y, r->W, r->H);
  UI::Modal dialog(owner, TrQ("글자 찾아 클릭"), QString(), G(MacroGlyphs::ClickText), std::nullopt, 440);
  dialog.setObjectName("macroClickText");
  QVBoxLayout* v = nullptr;
  auto* content = Column(8, &v);
  v->addWidget(Ui::Text(TrQ("실행할 때 화면에서 이 글자를 찾아 클릭합니다."), 12.5, Ui::Secondary, std::nullopt, true));
  auto* text = Ui::Input(step ? Q(step->HeadText()) : QString(), TrQ("찾을 글자"));
  text->setMaxLength(80);
  text->setObjectName("clickTextInput");
  v->addWidget(text);
  auto* timeoutRow = new QHBoxLayout;
  timeoutRow->setSpacing(10);
  timeoutRow->addWidget(Ui::Text(TrQ("찾는 시간"), 13, Ui::Strong));
  auto* timeout = TimeoutCombo(step ? MacroOptions::TimeoutChoice(*step) : 10);
  timeout->setFixedWidth(110);
  timeoutRow->addWidget(timeout);
  timeoutRow->addStretch(1);
  v->addLayout(timeoutRow);
  auto row = AreaRow(v, TrQ("찾을 영역"), *region, view, 0);
  auto* area = row.first;
  auto* pick = row.second;
  area->setObjectName("clickTextArea");
  auto* right = new QCheckBox(TrQ("오른쪽 버튼으로 클릭"));
  right->setChecked(step && step->Arg3 == 1);
  v->addWidget(right);
  QObject::connect(pick, &QPushButton::clicked, &dialog, [&, region] {
    if (auto r = PickArea(&dialog, view, macro.ScreenWidth, macro.ScreenHeight, *region, TrQ("찾을 영역"),
                          TrQ("글자를 찾을 영역을 끌어서 고르세요"))) {
      *region = *r;
      area->SetFullText(AreaText(*region));
    }
  });
  dialog.SetContent(content);
  dialog.AddButton(TrQ("취소"), false);
  dialog.AddButton(step ? TrQ("저장") : TrQ("추가"), true);
  QTimer::singleShot(0, text, [text] { text->setFocus(); });
  if (dialog.ShowModal() != true || text->text().isEmpty()) return std::nullopt;
  // Starts from the given step, so values without a control here, such as Arg2, are kept.
  MacroStep out = step.value_or(MacroStep(Kinds::CLICK_TEXT, 0, 0, 0, "", MacroOptions::NewStepDelayMs, false));
  out.Kind = Kinds::CLICK_TEXT;
  std::optional<std::string_view> tail;
  // Without a region the tail is left out and not joined as empty text. The tail only points into
  // region, which stays alive until the return.
  if (!region->empty()) tail = *region;
  out.Text = MacroStep::JoinText(text->text().trimmed().toStdString(), tail);
  // Arg1 is the search time in seconds, and Arg3 is 1 for the right button and 0 otherwise.
  out.Arg1 = ComboInt(timeout);
  out.Arg3 = right->isChecked() ? 1 : 0;
  return out;
}

// Returns no value without a frame, on cancel, or when the user accepts with nothing drawn; an
// empty string is the whole screen. The picture is a copy taken at the start, so it stays still
// during the drag. Callers that have a macro pass its recorded size as sw and sh, because the
// region text can refer to another size than the present frame.
std::optional<std::string> PickArea(QWidget* owner, MacroView& view, int32_t sw, int32_t sh, const std::string& region,
                                    const QString& title, const QString& subtitle) {
  auto frame = view.CopyFrame();
  if (!frame || frame->isNull()) return std::nullopt;
  const int fw = frame->width(), fh = frame->height();
  // Fits the frame into 860×520 and keeps its shape: for 1920×1080 the smaller of about 0.448 and
  // 0.481 wins, which gives about 860×483. Small frames are enlarged. The null test above rules
  // out a division by zero.
  double scale = std::min(860.0 / fw, 520.0 / fh);
  UI::Modal dialog(owner, title, subtitle, G(MacroGlyphs::Area), std::nullopt, 900);
  dialog.setObjectName("macroPickArea");
  auto* canvas = new AreaCanvas(*frame, scale);
  canvas->setObjectName("pickCanvas");
  // An earlier region is converted to pixels of the present frame. If there is none to show, the
  // canvas starts without a selection.
  if (auto shown = MacroGeometry::ShownRegion(region, fw, fh, sw, sh)) {
    canvas->has = true;
    canvas->x = (*shown)[0], canvas->y = (*shown)[1], canvas->w = (*shown)[2], canvas->h = (*shown)[3];
  }
  auto* holder = new QWidget;
  auto* box = new QHBoxLayout(holder);
  box->setContentsMargins(0, 0, 0, 0);
  box->addStretch(1);
  box->addWidget(canvas);
  box->addStretch(1);
  dialog.SetContent(holder);
  std::optional<std::string> result;
  auto* whole = Ui::Button(TrQ("화면 전체"), false);
  QObject::connect(whole, &QPushButton::clicked, &dialog, [&] {
    // Set to an empty string, so the optional holds a value and the caller can tell this from a
    // cancel.
    result = std::string();
    dialog.Close(true);
  });
  dialog.Footer()->addWidget(whole);
  dialog.AddButton(TrQ("취소"), false);
  dialog.AddButton(TrQ("이 영역 사용"), true, [&] {
    // With nothing drawn the dialog still closes as accepted, but result stays without a value, so
    // the caller sees the same as on cancel.
    if (canvas->has) result = MacroGeometry::PickedRegion(canvas->x, canvas->y, canvas->w, canvas->h, fw, fh, sw, sh);
  });
  if (dialog.ShowModal() != true) return std::nullopt;
  return result;
}

std::optional<std::string> PickAreaFor(QWidget* owner, MacroView& view, const Macro& macro, const std::string& region) {
  return PickArea(owner, view, macro.ScreenWidth, macro.ScreenHeight, region, TrQ("지켜볼 영역"),
                  TrQ("바뀌기를 기다릴 영역을 끌어서 고르세요"));
}

// Needs at least one linked PC and otherwise only says so. The fields can be typed by hand or
// filled by picking a spot on the screen and asking the chosen PC what is there.
std::optional<MacroStep> AskUi(QWidget* owner, MacroView& view, const Macro& /*macro*/, std::optional<MacroStep> step) {
  const Neighbours& program = view.Program();
  std::vector<Neighbours::Pc> pcs = program.linkedPcs ? program.linkedPcs() : std::vector<Neighbours::Pc>();
  if (pcs.empty()) {
    UI::Dialogs::Info(owner, TrQ("UI 요소 클릭"),
                      TrQ("연결된 PC가 없습니다. 같은 계정의 PC를 연결하면 창의 버튼을 이름으로 누를 수 있습니다."),
                      G(MacroGlyphs::UiElement));
    return std::nullopt;
  }
  UiTarget target = step ? UiTarget::Of(*step) : UiTarget{};
  std::string selected;
  // The PC is chosen in three tries: the step's own PC if it is still linked, then the one that
  // matches the session's host, then the first. The list cannot be empty here, so front() is
  // valid.
  for (const auto& p : pcs)
    if (!target.Pc.empty() && p.Id == target.Pc) selected = p.Id;
  if (selected.empty())
    if (program.pcForHost)
      if (auto id = program.pcForHost(view.HostAddress()))
        for (const auto& p : pcs)
          if (p.Id == *id) selected = p.Id;
  if (selected.empty()) selected = pcs.front().Id;

  UI::Modal dialog(owner, TrQ("UI 요소 클릭"), TrQ("연결된 PC에게 창의 요소를 찾아 누르게 합니다"),
                   G(MacroGlyphs::UiElement), std::nullopt, 520);
  dialog.setObjectName("macroAskUi");
  std::vector<std::pair<std::string, QString>> pcItems;
  for (const auto& p : pcs) pcItems.push_back({p.Id, Q(p.Name)});
  auto* pc = Ui::Combo(pcItems, selected);
  auto* window = Ui::Input(Q(target.Window), TrQ("창 제목"));
  auto* name = Ui::Input(Q(target.Name), TrQ("요소 이름"));
  auto* id = Ui::Input(Q(target.Id), TrQ("요소 ID"));
  window->setObjectName("uiWindow");
  name->setObjectName("uiName");
  id->setObjectName("uiId");
  // The keys equal the positions in the list, which is why currentIndex can be stored as the
  // action at the end. An Arg3 outside 0 to 2 is moved to the nearest entry, so 5 shows the third.
  auto* action = Ui::Combo({{"0", TrQ("누르기")}, {"1", TrQ("값 넣기")}, {"2", TrQ("켜기/끄기")}},
                           std::to_string(step ? std::clamp(step->Arg3, 0, 2) : 0));
  action->setObjectName("uiAction");
  auto* value = Ui::Input(Q(target.Value), TrQ("넣을 값"));
  value->setObjectName("uiValue");
  value->setVisible(Ui::ComboKey(action) == "1");
  // Hiding the field does not empty it: its text is returned whatever the action is.
  QObject::connect(action, &QComboBox::currentIndexChanged, value, [=] { value->setVisible(Ui::ComboKey(action) == "1"); });
  auto* status = Ui::Text({}, 12.5, Ui::Secondary, std::nullopt, true);
  status->setObjectName("uiStatus");
  auto* pick = Ui::Button(TrQ("화면에서 고르기"), false, G(MacroGlyphs::Area));
  pick->setEnabled(view.CopyFrame().has_value());
  auto* timeout = TimeoutCombo(step ? MacroOptions::TimeoutChoice(*step) : 10);
  // The class has no field of its own. It starts from the step and changes only when a pick
  // succeeds. It is shared because the answer to a pick can arrive after this function has
  // returned.
  auto kept = std::make_shared<std::string>(target.Class);
  QPointer<UI::Modal> alive(&dialog);
  QObject::connect(pick, &QPushButton::clicked, &dialog, [&, alive, kept] {
    auto r = PickArea(&dialog, view, 0, 0, "", TrQ("요소 고르기"), TrQ("누를 요소 위를 끌어서 고르세요"));
    if (!r) return;
    MacroStep probe(Kinds::WAIT_SCREEN, 0, 0, 0, *r, 0, false);
    auto region = probe.Region();
    // The whole screen comes back as empty text and so has no region, which leaves no point to ask
    // about.
    if (!region) return;
    auto ask = view.Program().askPc;
    if (!ask) return;
    auto errorText = view.Program().pcErrorText;
    status->SetFullText(TrQ("연결된 PC에 묻는 중…"));
    std::string pcId = Ui::ComboKey(pc);
    // Asks about the middle of the drawn area: x 100 with width 60 and y 40 with height 20 give
    // 130, 50.
    int32_t px = region->X + region->W / 2, py = region->Y + region->H / 2;
    // Runs on the UI thread. The test for the dialog must come first, because the widget pointers
    // captured here die with it.
    auto show = [=](nlohmann::json answer) {
      if (!alive) return;
      if (answer.is_object() && answer.value("ok", false)) {
        UiTarget found;
        found.TakeAnswer(answer);
        window->setText(Q(found.Window));
        name->setText(Q(found.Name));
        id->setText(Q(found.Id));
        *kept = found.Class;
        status->SetFullText(Q(Lang::TrFormat("찾음: {0} · {1}", found.Window, found.Class)));
      } else {
        // The type of the error is checked before it is read, since get throws when the value is
        // not a string. Anything else becomes an empty error text.
        std::string error = answer.is_object() && answer.contains("error") && answer["error"].is_string()
                                ? answer["error"].get<std::string>() : std::string();
        status->SetFullText(errorText ? Q(errorText(error)) : TrQ("요소를 찾지 못했습니다."));
      }
    };
    // The call returns only with its answer, so a pool thread does the waiting and the dialog
    // stays usable. The PC's key was read from the combo beforehand, as widgets may be used on the
    // UI thread only.
    QThreadPool::globalInstance()->start([=] {
      nlohmann::json answer;
      try {
        answer = ask(pcId, "elementAt", px, py, 8000);
      } catch (const std::exception&) {
        // A thrown error becomes an answer of the same form, so show treats it like a reported
        // failure.
        answer = nlohmann::json{{"ok", false}, {"error", "failed"}};
      }
      // Posted to the application and not to the dialog, which may be gone by then; show finds
      // that out on the UI thread.
      QMetaObject::invokeMethod(qApp, [show, answer] { show(answer); }, Qt::QueuedConnection);
    });
  });
  QVBoxLayout* v = nullptr;
  auto* content = Column(8, &v);
  v->addWidget(Ui::Field(TrQ("PC"), pc));
  v->addWidget(pick);
  v->addWidget(status);
  v->addWidget(window);
  v->addWidget(name);
  v->addWidget(id);
  v->addWidget(Ui::Field(TrQ("동작"), action));
  v->addWidget(value);
  v->addWidget(Ui::Field(TrQ("찾는 시간"), timeout));
  dialog.SetContent(content);
  dialog.AddButton(TrQ("취소"), false);
  dialog.AddButton(step ? TrQ("저장") : TrQ("추가"), true);
  if (dialog.ShowModal() != true) return std::nullopt;
  // A window title alone does not say which element is meant, so a name or an id is required.
  // Without one the result is the same as on cancel.
  if (name->text().trimmed().isEmpty() && id->text().trimmed().isEmpty()) return std::nullopt;
  UiTarget out;
  out.Pc = Ui::ComboKey(pc).empty() ? pcs.front().Id : Ui::ComboKey(pc);
  out.Window = window->text().trimmed().toStdString();
  out.Name = name->text().trimmed().toStdString();
  out.Id = id->text().trimmed().toStdString();
  out.Class = *kept;
  // Kept exactly as typed, unlike the trimmed fields above, so spaces at either end of the value
  // survive.
  out.Value = value->text().toStdString();
  return out.Step(step, static_cast<int32_t>(action->currentIndex()), ComboInt(timeout));
}

}  // namespace Pylonar::MacroUi
