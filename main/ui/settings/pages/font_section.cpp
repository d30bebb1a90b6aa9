// The font section of the looks page and its dialog: the program's font choices (some
// downloaded on first use), installed families that draw Korean, and a font file.
#include <cmath>
#include <thread>

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/app_fonts.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/looks_page.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/setting_rows.h"

namespace Pylonar::UI {

using Base::Prefs;

namespace {
// Lets a person choose the program's font and stores the choice as one id under
// AppFonts::SettingKey, the value that the row list, the installed families and the picked file
// all write. Build puts the current font and a button on the page; the button opens a modal around
// List, and the label is read again once the modal closes. A row choice goes through Choose, which
// stores a ready font at once and first downloads another one on a thread of its own, posting
// progress and result back to the UI thread. After a store the check marks are refreshed and a
// restart is offered, since the new font takes effect everywhere only then.
std::string Current() { return Prefs::GetString(AppFonts::SettingKey, AppFonts::DefaultId); }
bool LightLook() { return Look::Current()->IsLight(); }

// The two built-in choices have names of the program's own; the others are the fonts' names.
QString FontName(const AppFonts::Choice& c) {
  if (c.Id == AppFonts::DefaultId) return Tr("기본 글꼴");
  if (c.Id == AppFonts::ResourceId) return Tr("내장 글꼴");
  return Q(c.Name);
}

// The font is already stored when the question appears, so refusing keeps the choice for the next
// start. Without a restart service an accepted question does nothing more.
void AskRestart(const SettingsServices& services, QWidget* over) {
  if (SettingsPagesSetup::AskRestart(services, over, Tr("글꼴을 바꿨습니다"),
                                     Tr("새 글꼴은 프로그램을 다시 시작하면 모든 곳에 쓰입니다. 지금 다시 시작할까요?")))
    if (services.restart) services.restart();
}

// Counts in decimal megabytes: 12,345,678 bytes are passed to the format as 12.345678, which its
// pattern cuts to one decimal, 12.3.
QString SizeText(int64_t bytes) {
  return Q(Base::Lang::TrFormat("내려받기 {0:0.#} MB", static_cast<double>(bytes) / 1000000.0));
}

// One row of the list: click, Enter or Space chooses it.
class FontRow : public QWidget {
 public:
  explicit FontRow(std::function<void()> choose) : choose_(std::move(choose)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // A plain QWidget subclass does not paint the border of its style sheet without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground, true);
  }
  // The chosen row gets a 2 px accent border, the others 1 px in the line tone. The sheet finds
  // the row by its object name `fontRow`, so the name has to stay the same here and in List, and
  // the labels inside get no border of their own. The radius is cut to whole pixels: a corner
  // scale of 0.75 gives 7.5 and so 7.
  void SetSelected(bool on) {
    setStyleSheet(QString("FontRow, QWidget#fontRow { border: %1px solid %2; border-radius: %3px; }")
                      .arg(on ? 2 : 1)
                      .arg((on ? Ui::AccentTone : Ui::LineTone).Color().name(QColor::HexArgb))
                      .arg(int(10 * Look::CornerScale())));
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (choose_) choose_();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
      e->accept();
      if (choose_) choose_();
      return;
    }
    // Other keys go on to QWidget, so that Tab and Escape keep working in the dialog.
    QWidget::keyPressEvent(e);
  }

 private:
  std::function<void()> choose_;
};

// What the rows of one open list share: the services, the one download and the widgets of each
// row. The widgets belong to Qt, so they are held as QPointers and tested before use. Rows are
// addressed by index because `rows` grows while the list is being built, which would leave
// references to its elements dangling.
struct ListState {
  std::shared_ptr<SettingsServices> services;
  FontSection::Download download;
  struct Row {
    AppFonts::Choice choice;
    QPointer<FontRow> frame;
    QPointer<TextBlock> check, name, info;
  };
  std::vector<Row> rows;
  // Shows the check mark on the row whose id equals the stored one and hides it on the others.
  // When an installed family or a font file is in use and has no row, no row is marked.
  void Refresh() {
    std::string current = AppFonts::Choice::Parse(Current()).Id;
    for (auto& r : rows) {
      bool on = r.choice.Id == current;
      if (r.check) r.check->setVisible(on);
      if (r.frame) r.frame->SetSelected(on);
    }
  }
};
// Ties the shared state to the list widget: as a child of the list it drops its reference when the
// list is destroyed.
struct ListHolder : QObject {
  std::shared_ptr<ListState> state;
};

void Choose(const std::shared_ptr<ListState>& state, size_t index, QPointer<QWidget> dialog) {
  // One download at a time for the whole list: while it runs, clicks on ready fonts are ignored
  // too, so its end cannot overwrite a later choice.
  if (state->download.busy || index >= state->rows.size()) return;
  ListState::Row& row = state->rows[index];
  // Choosing the font already in use would otherwise ask for a restart that changes nothing.
  if (row.choice.Id == AppFonts::Choice::Parse(Current()).Id) return;
  AppFonts::Choice choice = row.choice;
  auto store = [state, choice, dialog] {
    Prefs::SetString(AppFonts::SettingKey, choice.Id);
    state->Refresh();
    AskRestart(*state->services, dialog);
  };
  // Fonts that need no download or are already on disk are stored at once, with no thread.
  if (!choice.Downloadable() || AppFonts::IsReady(choice)) {
    store();
    return;
  }
  // Set before the thread starts, so a second click cannot start another one. The tone is put back
  // below because an earlier failure may have left it in the danger colour.
  state->download = {true, 0};
  if (row.info) {
    row.info->SetTone(Ui::SubTone);
    row.info->setText(Q(Base::Lang::TrFormat("내려받는 중 {0}%", 0)));
  }
  std::weak_ptr<ListState> weak = state;
  std::thread([weak, choice, index, store] {
    bool ok = AppFonts::Download(choice, [weak, index](double f) {
      // The progress callback is not on the UI thread, and widgets may be touched only there,
      // hence the post.
      UiTimer::Post([weak, index, f] {
        auto s = weak.lock();
        // Report refuses once the download has ended, so a late percentage cannot overwrite the
        // failure text.
        if (!s || !s->download.Report(f) || index >= s->rows.size() || !s->rows[index].info) return;
        s->rows[index].info->setText(Q(Base::Lang::TrFormat("내려받는 중 {0}%", *s->download.percent)));
      });
    });
    UiTimer::Post([weak, index, ok, store] {
      auto s = weak.lock();
      if (!s) return;
      // Cleared before the result is looked at, so that a failed row can be clicked again.
      s->download.busy = false;
      if (index >= s->rows.size()) return;
      auto& r = s->rows[index];
      if (!ok) {
        if (r.info) {
          r.info->SetTone(Ui::DangerTone);
          r.info->setText(Tr("내려받지 못했습니다. 다시 눌러 보세요."));
        }
        return;
      }
      if (r.info) r.info->setText({});
      // The name can be drawn in its own font only now that the files are there.
      if (r.name) r.name->setFont(QFont(r.choice.ToFamily(LightLook()), 15));
      store();
    });
  }).detach();
}

}  // namespace

// Turns a fraction into a whole percentage, cutting the decimals: 0.426 gives 42. Values outside 0
// to 1 are clamped, so 1.3 gives 100, and a value that is not finite, such as a division by an
// unknown size of zero, gives 0. False, with `percent` unchanged, when no download is running.
bool FontSection::Download::Report(double fraction) {
  if (!busy) return false;
  double pct = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) * 100.0 : 0.0;
  percent = static_cast<int>(pct);
  return true;
}

QWidget* FontSection::List(const std::shared_ptr<SettingsServices>& services, QWidget* dialog) {
  auto* list = new QWidget;
  auto* v = new QVBoxLayout(list);
  v->setContentsMargins(0, 0, 8, 0);
  v->setSpacing(0);
  SettingRows::NoteRow(list, Tr("프로그램 전체에 쓰는 글꼴입니다. 일부 글꼴은 처음 고를 때 내려받습니다."));
  auto state = std::make_shared<ListState>();
  // A caller without services gets an empty set, so the handlers can use the pointer without
  // testing it.
  state->services = services ? services : std::make_shared<SettingsServices>();
  auto* holder = new ListHolder;
  holder->state = state;
  holder->setParent(list);
  auto* rows = new QWidget;
  auto* rv = new QVBoxLayout(rows);
  rv->setContentsMargins(0, 12, 0, 0);
  rv->setSpacing(6);
  QPointer<QWidget> over(dialog);
  for (const auto& choice : AppFonts::ChoicesFor(Current())) {
    // Taken before the row is added at the end of the loop, so it equals the position the row will
    // have.
    size_t index = state->rows.size();
    std::weak_ptr<ListState> weak = state;
    // Holds the state weakly; the ListHolder and the handlers further down keep it alive as long
    // as the list.
    auto* frame = new FontRow([weak, index, over] {
      if (auto s = weak.lock()) Choose(s, index, over);
    });
    frame->setObjectName("fontRow");
    frame->setToolTip(FontName(choice));
    auto* g = new QGridLayout(frame);
    g->setContentsMargins(12, 9, 12, 9);
    auto* check = Ui::IconText(QString(QChar(0x2713)), 14, Ui::AccentTone);
    auto* name = Ui::Text(FontName(choice), 15, Ui::TextTone);
    bool ready = AppFonts::IsReady(choice);
    // A font that is not on disk yet cannot draw its own name, so the row keeps the normal font
    // and shows the download size.
    if (ready) name->setFont(QFont(choice.ToFamily(LightLook()), 15));
    auto* info = Ui::Text(ready ? QString() : SizeText(choice.Size), 12, Ui::SubTone);
    info->setObjectName("fontInfo");
    info->setContentsMargins(12, 0, 0, 0);
    g->addWidget(check, 0, 0, Qt::AlignVCenter);
    g->addWidget(name, 0, 1, Qt::AlignVCenter);
    g->setColumnStretch(1, 1);
    g->addWidget(info, 0, 2, Qt::AlignVCenter);
    rv->addWidget(frame);
    state->rows.push_back({choice, frame, check, name, info});
  }
  v->addWidget(rows);

  // Installed families that draw Korean, and a font file.
  auto* installed = new QWidget;
  auto* iv = new QVBoxLayout(installed);
  iv->setContentsMargins(0, 14, 0, 0);
  iv->setSpacing(6);
  iv->addWidget(Ui::Text(Tr("설치된 한글 글꼴"), 13, Ui::TextTone, 600));
  QStringList families = AppFonts::HangulFamilies();
  iv->addWidget(Ui::Text(Q(Base::Lang::TrFormat("한글을 쓸 수 있는 글꼴 {0}개", static_cast<int64_t>(families.size()))), 12, Ui::SubTone));
  std::string cur = Current();
  // The family the setting names, or empty when a built-in font or a file is in use. The
  // comparison with position 0 is a starts-with test, and the prefix is cut off: the prefix
  // followed by `Batang` leaves `Batang`. It is shared because both the combo and the file button
  // change it.
  auto remembered = std::make_shared<QString>(cur.rfind(AppFonts::InstalledPrefix, 0) == 0
                                                  ? Q(cur.substr(std::string(AppFonts::InstalledPrefix).size()))
                                                  : QString());
  QComboBox* combo = nullptr;
  if (!families.isEmpty()) {
    combo = new QComboBox;
    combo->setObjectName("fontInstalled");
    combo->setMinimumWidth(280);
    combo->setMaxVisibleItems(14);
    combo->setPlaceholderText(Tr("글꼴 고르기"));
    for (const QString& f : families) {
      combo->addItem(f, f);
      combo->setItemData(combo->count() - 1, QFont(f, 15), Qt::FontRole);
    }
    // Done before the handler is connected, so showing the current family stores nothing and asks
    // nothing. A family that is not in the list gives -1, which shows the placeholder.
    combo->setCurrentIndex(combo->findData(*remembered));
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo, remembered, state, over](int) {
      QString family = combo->currentData().toString();
      // Skips an index without a family and the family already stored, so neither brings up the
      // restart question.
      if (family.isEmpty() || family == *remembered) return;
      *remembered = family;
      Prefs::SetString(AppFonts::SettingKey, AppFonts::InstalledPrefix + family.toStdString());
      state->Refresh();
      AskRestart(*state->services, over);
    });
    iv->addWidget(combo, 0, Qt::AlignLeft);
  }
  auto* pick = Ui::Button(Tr("글꼴 파일 고르기"), false);
  auto* status = Ui::Text(cur.rfind(AppFonts::FilePrefix, 0) == 0
                              ? Q(Base::Lang::TrFormat("파일 글꼴 {0}을(를) 씁니다.", cur.substr(std::string(AppFonts::FilePrefix).size())))
                              : QString(),
                          12, Ui::SubTone, std::nullopt, true);
  status->setObjectName("fontFileStatus");
  QPointer<QComboBox> comboPtr(combo);
  QPointer<TextBlock> st(status);
  QObject::connect(pick, &QPushButton::clicked, pick, [over, comboPtr, st, remembered, state] {
    QString path = QFileDialog::getOpenFileName(over, Tr("글꼴 파일 고르기"), {}, Tr("글꼴 파일") + " (*.ttf *.otf *.ttc)");
    // The file dialog runs its own event loop, and the font dialog may be gone when it returns. An
    // empty path means that the person cancelled.
    if (path.isEmpty() || !st) return;
    auto id = AppFonts::ImportFile(path.toStdString());
    // A refused file leaves the stored font as it was; only the status line changes.
    if (!id) {
      st->SetTone(Ui::DangerTone);
      st->setText(Tr("이 파일은 글꼴로 쓸 수 없습니다."));
      return;
    }
    Prefs::SetString(AppFonts::SettingKey, *id);
    st->SetTone(Ui::SubTone);
    st->setText(Q(Base::Lang::TrFormat("파일 글꼴 {0}을(를) 씁니다.", id->substr(std::string(AppFonts::FilePrefix).size()))));
    if (comboPtr) {
      // The combo must stop naming a family that is no longer in use, without running its handler.
      // `remembered` is cleared below for the same reason: picking that family again then counts
      // as a change.
      QSignalBlocker quiet(comboPtr);
      comboPtr->setCurrentIndex(-1);
    }
    remembered->clear();
    state->Refresh();
    AskRestart(*state->services, over);
  });
  iv->addWidget(pick, 0, Qt::AlignLeft);
  iv->addWidget(status);
  v->addWidget(installed);
  state->Refresh();
  return list;
}

void FontSection::Build(const std::shared_ptr<SettingsServices>& services, QWidget* page, QWidget* owner) {
  QWidget* s = SettingRows::Section(page, Tr("글꼴"));
  auto* row = new QWidget;
  auto* g = new QGridLayout(row);
  g->setContentsMargins(0, 4, 0, 0);
  auto* texts = new QWidget;
  auto* tv = new QVBoxLayout(texts);
  tv->setContentsMargins(0, 0, 0, 0);
  auto* name = Ui::Text("", 15, Ui::TextTone);
  name->setObjectName("fontCurrent");
  tv->addWidget(name);
  tv->addWidget(Ui::Text(Tr("프로그램의 모든 글자에 쓰입니다. 바꾸면 다시 시작할 때 쓰입니다."), 12, Ui::SubTone, std::nullopt, true));
  g->addWidget(texts, 0, 0, Qt::AlignVCenter);
  g->setColumnStretch(0, 1);
  auto* change = Ui::Button(Tr("글꼴 바꾸기"), false);
  change->setObjectName("fontChange");
  g->addWidget(change, 0, 1, Qt::AlignVCenter);
  qobject_cast<QVBoxLayout*>(s->layout())->addWidget(row);
  QPointer<TextBlock> label(name);
  // Reads the setting anew on each call, so it serves both the first display and the return from
  // the dialog. A font that is not ready is named in the program's normal font.
  auto show = [label] {
    if (!label) return;
    AppFonts::Choice c = AppFonts::Choice::Parse(Current());
    label->setText(FontName(c));
    label->setFont(AppFonts::IsReady(c) ? QFont(c.ToFamily(LightLook()), 15) : QFont(Ui::Font(), 15));
  };
  show();
  QPointer<QWidget> over(owner);
  QPointer<QWidget> pagePtr(page);
  QObject::connect(change, &QPushButton::clicked, change, [services, over, pagePtr, show] {
    // The dialog goes over the window the page is in at the time of the click; `owner` is used
    // only when the page is gone.
    QWidget* parent = pagePtr && pagePtr->window() ? pagePtr->window() : over.data();
    Modal m(parent, Tr("글꼴"), {}, QString(QChar(0x0041)), std::nullopt, 520);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(560);
    scroll->setWidget(FontSection::List(services, &m));
    m.SetContent(scroll);
    m.HideHeader();
    m.AddButton(Tr("닫기"), true);
    m.ShowModal();
    // ShowModal returns once the dialog is closed, so the label then shows whatever was chosen in
    // it.
    show();
  });
}

}  // namespace Pylonar::UI
