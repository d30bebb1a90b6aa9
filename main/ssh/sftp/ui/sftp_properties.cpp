/*
 * Builds the properties dialog of a remote entry and carries out what its buttons start. Make
 * fills a table from the attributes of the given entry, then adds a folder size button or a
 * permission editor where they apply, and Show displays the result. Slow server work runs on
 * workers started through PanelRuns::Spawn, and its outcome comes back to the widgets as functions
 * posted to the UI thread. The editor keeps nine check boxes and an octal field in step, and the
 * text of the field is what Apply finally receives.
 */
#include "main/ssh/sftp/ui/sftp_properties.h"
#include "main/kit/qt_text.h"
#include "main/ssh/sftp/ui/failure_texts.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/ssh/sftp/transfer_steps.h"
#include "main/ssh/sftp/ui/file_pane.h"
#include "main/ssh/sftp/ui/remote_paths.h"
#include "main/ssh/sftp/ui/sftp_runs.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Sftp {

using Base::Lang;
using UI::Ui;

namespace {

using UI::Q;
const QString PropertiesGlyph = QString::fromUtf8("\xE2\x93\x98");  // ⓘ
constexpr const char* Separator = " · ";

// The fixed English locale groups digits with commas whatever the system locale is: 1234567 gives
// "1,234,567".
QString Number(int64_t n) { return QLocale(QLocale::English).toString(qlonglong(n)); }

// "755" from a line of text, or -1.
int ParseOctal(const QString& raw) {
  const QString text = raw.trimmed();
  // Both "75" and "0755" are refused, so a half-typed value is never taken for a mode.
  if (text.size() != 3) return -1;
  int value = 0;
  for (QChar c : text) {
    if (c < '0' || c > '7') return -1;
    // Each digit shifts the earlier ones by three bits: "755" goes 7, then 7*8+5 = 61, then 61*8+5
    // = 493, which is octal 755.
    value = value * 8 + (c.unicode() - '0');
  }
  return value;
}

// One figure with its caption for the folder result. Without a tone the caption is muted; the
// warning tone marks a total that is only a lower bound.
QWidget* Tile(const QString& value, const QString& caption, std::optional<UI::Tone> tone) {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(10, 8, 10, 8);
  v->setSpacing(2);
  v->addWidget(Ui::Text(value, 18, std::nullopt, 600));
  v->addWidget(Ui::Text(caption, 11.5, tone ? tone : std::optional(Ui::MutedTone)));
  return Ui::Card(box, 0);
}

}  // namespace

QString SftpProperties::SizeValue(int64_t bytes) {
  return FilePane::SizeText(bytes) + " (" + Q(Lang::TrFormat("{0} 바이트", Number(bytes).toStdString())) + ")";
}

SftpProperties::Editor SftpProperties::PermissionEditor(const Entry& entry) {
  Editor ed;
  // An entry without known permissions starts with all boxes clear and "000" in the field.
  const uint32_t mode = entry.Attrs.Permissions.value_or(0);
  auto* box = new QWidget;
  box->setObjectName("permissionEditor");
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  v->addWidget(Ui::Text(Q(Lang::Tr("권한")), 13.5, std::nullopt, 600));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(18);
  grid->setVerticalSpacing(6);
  const std::string columns[] = {Lang::Tr("읽기"), Lang::Tr("쓰기"), Lang::Tr("실행")};
  const std::string rows[] = {Lang::Tr("소유자"), Lang::Tr("그룹"), Lang::Tr("기타")};
  for (int c = 0; c < 3; ++c) grid->addWidget(Ui::Text(Q(columns[c]), 12, Ui::MutedTone), 0, c + 1);
  // Boxes and field update each other, and setText and setChecked both emit change signals. The
  // flag, shared by the two handlers, makes the one that started the change ignore the echo;
  // without it the first box changed by a typed value would rewrite the field from boxes that are
  // only partly updated.
  auto guard = std::make_shared<bool>(false);
  ed.Octal = Ui::Input("", "");
  ed.Octal->setObjectName("octal");
  ed.Octal->setMaxLength(3);
  ed.Octal->setFixedWidth(64);
  ed.Octal->setFont(QFont(FilePane::MonoFont(), 11));
  for (int r = 0; r < 3; ++r) {
    grid->addWidget(Ui::Text(Q(rows[r]), 12.5), r + 1, 0);
    for (int c = 0; c < 3; ++c) {
      const int i = r * 3 + c;
      auto* check = new QCheckBox;
      // Box 0 stands for bit 8 (octal 400) and box 8 for bit 0. At row 1, column 2, i is 5 and the
      // mask is 1 << 3, octal 10. Bits above the nine are not shown here.
      check->setChecked(mode & (1u << (8 - i)));
      ed.Boxes[i] = check;
      grid->addWidget(check, r + 1, c + 1);
    }
  }
  grid->setColumnStretch(4, 1);
  v->addLayout(grid);
  // The handlers outlive this function, so they capture copies of the pointers instead of a
  // reference to the local ed.
  auto boxes = ed.Boxes;
  QLineEdit* octal = ed.Octal;
  auto boxesChanged = [boxes, octal, guard] {
    if (*guard) return;
    *guard = true;
    int bits = 0;
    for (int i = 0; i < 9; ++i)
      if (boxes[i]->isChecked()) bits |= 1 << (8 - i);
    // Padding keeps the field at three digits, as ParseOctal demands: bits 0 gives "000" and bits
    // 36 gives "044".
    octal->setText(QString::number(bits, 8).rightJustified(3, '0'));
    *guard = false;
  };
  // With box as the context object the connections end when the editor is destroyed.
  for (QCheckBox* b : ed.Boxes) QObject::connect(b, &QCheckBox::toggled, box, boxesChanged);
  QObject::connect(octal, &QLineEdit::textChanged, box, [boxes, guard](const QString& text) {
    if (*guard) return;
    const int bits = ParseOctal(text);
    // While the text is incomplete the boxes keep their last valid state.
    if (bits < 0) return;
    *guard = true;
    for (int i = 0; i < 9; ++i) boxes[i]->setChecked(bits & (1 << (8 - i)));
    *guard = false;
  });
  // The boxes were set before their signals were connected, so the field is still empty and needs
  // this first fill.
  boxesChanged();
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  auto* numberLabel = Ui::Text(Q(Lang::Tr("숫자로")), 12.5, Ui::MutedTone);
  numberLabel->setMinimumWidth(numberLabel->fontMetrics().horizontalAdvance(numberLabel->FullText()) + 6);
  row->addWidget(numberLabel);
  row->addWidget(octal);
  const std::string descriptions[] = {Lang::Tr("실행 파일, 폴더"), Lang::Tr("일반 파일"), Lang::Tr("나만 읽기/쓰기")};
  for (size_t i = 0; i < Presets.size(); ++i) {
    const QString value = Presets[i];
    auto* preset = Ui::Button(value + Separator + Q(descriptions[i]), false);
    Ui::Classed(Ui::StyleClasses::Small, preset);
    // Setting the text goes through textChanged, so the boxes follow a preset just as they follow
    // typing.
    QObject::connect(preset, &QPushButton::clicked, box, [octal, value] { octal->setText(value); });
    row->addWidget(preset);
  }
  row->addStretch(1);
  v->addLayout(row);
  ed.Control = box;
  // Reads the field at the time of the call through a plain pointer, so Mode may be called only
  // while Control exists.
  ed.Mode = [octal] { return ParseOctal(octal->text()); };
  return ed;
}

UI::Modal* SftpProperties::Make(const std::shared_ptr<PanelRuns>& runs, const Entry& entry) {
  QPointer<SftpPanel> panel = runs->Panel();
  const Attributes& a = entry.Attrs;
  const bool folder = a.IsDirectory();
  auto* dialog = new UI::Modal(panel ? panel->window() : nullptr, Q(Lang::Tr("속성")), Q(entry.FullName),
                               PropertiesGlyph, std::nullopt, Width);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(14);
  auto* table = new QGridLayout;
  table->setHorizontalSpacing(16);
  table->setVerticalSpacing(7);
  int row = 0;
  // Appends one row and returns its value text, which lets the size row be rewritten once a folder
  // has been added up.
  auto add = [&](const std::string& label, const QString& value) {
    table->addWidget(Ui::Text(Q(label), 12.5, Ui::MutedTone), row, 0, Qt::AlignTop);
    auto* text = Ui::Text(value, 12.5, std::nullopt, std::nullopt, true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    table->addWidget(text, row++, 1);
    return text;
  };
  add(Lang::Tr("종류"), Q(folder ? Lang::Tr("폴더") : a.IsSymlink() ? Lang::Tr("심볼릭 링크") : Lang::Tr("파일")));
  add(Lang::Tr("위치"), Q(Sftp::ParentOf(entry.FullName)));
  UI::TextBlock* size = add(Lang::Tr("크기"), folder ? Q(Lang::Tr("폴더 크기는 계산해야 알 수 있습니다"))
                                            : SizeValue(int64_t(a.Size.value_or(0))));
  size->setObjectName("sizeValue");
  // A missing modification time is shown as the start of the Unix epoch in local time.
  add(Lang::Tr("수정한 때"), QDateTime::fromSecsSinceEpoch(a.MTime.value_or(0)).toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
  add(Lang::Tr("소유자"), Q(panel ? panel->OwnerText(entry) : std::string()));
  add(Lang::Tr("권한"), Q(Sftp::ModeText(entry)));
  table->setColumnStretch(1, 1);
  v->addLayout(table);

  if (folder) {
    auto* calculate = Ui::Button(Q(Lang::Tr("크기 계산")), false);
    calculate->setObjectName("calculate");
    auto* result = new QWidget;
    result->setObjectName("sizeTiles");
    auto* tiles = new QHBoxLayout(result);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(4);
    result->hide();
    auto* line = new QHBoxLayout;
    line->addWidget(calculate);
    line->addStretch(1);
    v->addLayout(line);
    v->addWidget(result);
    // The worker can outlast the dialog, so it gets guarded pointers that turn null when the
    // widgets are destroyed.
    QPointer<UI::TextBlock> sizeView = size;
    QPointer<QPushButton> button = calculate;
    QPointer<QWidget> area = result;
    QObject::connect(calculate, &QPushButton::clicked, dialog, [runs, entry, sizeView, button, area] {
      // Keeps a second calculation from starting while one runs. The button is enabled again only
      // after a failure; success hides it.
      button->setEnabled(false);
      sizeView->SetFullText(Q(Lang::Tr("크기를 계산하는 중…")));
      runs->Spawn([runs, entry, sizeView, button, area] {
        std::optional<TransferSteps::FolderTotal> total;
        std::string failure;
        try {
          total = TransferSteps::FolderSize(*runs->Client(), entry.FullName);
        } catch (const std::exception& e) {
          // The failure is turned into text on the worker, so just strings and the total cross to
          // the UI thread. An empty total is what marks the failure.
          failure = FailureTexts::For(e, runs->SavedHost());
        }
        // The dialog may have closed meanwhile: every control is checked before use.
        UI::UiTimer::Post([total, failure, sizeView, button, area] {
          if (!sizeView || !button || !area) return;
          if (!total) {
            sizeView->SetFullText(Q(failure));
            sizeView->SetTone(Ui::DangerTone);
            button->setEnabled(true);
            return;
          }
          QString text = SizeValue(total->Bytes);
          // A limited total comes from a count that stopped early, so both this text and the first
          // tile say that the real size may be larger.
          if (total->Limited) text += Separator + Q(Lang::Tr("항목이 많아 일부만 셌습니다"));
          sizeView->SetFullText(text);
          // The cast holds because the layout of this widget is the QHBoxLayout created with it
          // above.
          auto* tileRow = static_cast<QHBoxLayout*>(area->layout());
          tileRow->addWidget(Tile(FilePane::SizeText(total->Bytes),
                                Q(total->Limited ? Lang::Tr("적어도 이만큼 (셈을 멈춤)") : Lang::Tr("전체 크기")),
                                total->Limited ? std::optional(Ui::WarningTone) : std::nullopt),
                           1);
          tileRow->addWidget(Tile(Number(total->Files), Q(Lang::Tr("파일")), std::nullopt), 1);
          tileRow->addWidget(Tile(Number(total->Folders), Q(Lang::Tr("폴더")), std::nullopt), 1);
          area->show();
          button->hide();
        });
      });
    });
  }

  // Symbolic links and entries on Windows hosts get a single close button and no editor.
  const bool editable = runs->SavedHost().Os != Hosts::HostOs::WINDOWS && !a.IsSymlink();
  if (!editable) {
    dialog->AddButton(Q(Lang::Tr("닫기")), true);
  } else {
    Editor editor = PermissionEditor(entry);
    v->addWidget(editor.Control);
    dialog->AddButton(Q(Lang::Tr("취소")), false);
    auto mode = editor.Mode;
    dialog->AddButton(Q(Lang::Tr("적용")), true, [runs, entry, mode] {
      const int bits = mode();
      // An incomplete octal value gives -1, and then nothing is sent to the server.
      if (bits >= 0) Apply(runs, entry, bits);
    });
  }
  dialog->SetContent(body);
  return dialog;
}

void SftpProperties::Show(const std::shared_ptr<PanelRuns>& runs, const Entry& entry) {
  UI::Modal* dialog = Make(runs, entry);
  dialog->ShowModal();
  // Make hands the dialog over to its caller; deleteLater leaves its destruction to the event
  // loop, after events still in progress.
  dialog->deleteLater();
}

std::shared_future<void> SftpProperties::Apply(const std::shared_ptr<PanelRuns>& runs, const Entry& entry, int bits) {
  return runs->Spawn([runs, entry, bits] {
    try {
      auto client = runs->Client();
      // The mode is read again because the listed entry may be out of date: the special bits to
      // keep must come from the present mode on the server, and only the nine bits from the
      // editor.
      const Entry fresh = client->Get(entry.FullName);
      const uint32_t mode = TransferSteps::AppliedMode(fresh.Attrs.Permissions.value_or(0), uint32_t(bits));
      client->SetPermissions(entry.FullName, mode);
      runs->ReloadThen(Lang::TrFormat("{0}의 권한을 {1}(으)로 바꿨습니다", entry.Name,
                                      QString::number(bits, 8).rightJustified(3, '0').toStdString()));
    } catch (...) {
      runs->Post([](SftpPanel& p) { p.Current(); });
      // The exception has to be captured inside this handler; the posted function runs later on
      // the UI thread, when the handler has long ended.
      runs->PostFailure(Lang::Tr("권한을 바꾸지 못했습니다"), std::current_exception());
    }
  });
}

}  // namespace Pylonar::Sftp
