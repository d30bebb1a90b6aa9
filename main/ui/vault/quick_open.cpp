/*
 * Shows a modal search palette over the saved hosts and connects to the one picked. Make builds
 * the dialog and one shared Palette, which the key filter and the text watcher keep alive. Render
 * reads the search box, asks QuickSearch for the matches and rebuilds the rows from scratch.
 * Typing, the arrow keys and hovering change the selected index and then render again, while Enter
 * or a click goes to Open, which closes the dialog before it connects.
 */
#include "main/ui/vault/quick_open.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/hosts/vault.h"
#include "main/kit/qt_text.h"
#include "main/text/host_text.h"
#include "main/ui/home/host_badge.h"
#include "main/ui/home/tag_chip.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/vault/vault_owner.h"
#include "main/ui/vault/vault_rules.h"

namespace Pylonar::UI {

using Base::Lang;
using Hosts::Host;

namespace {

// The text with every match of the query drawn in the connect tone.
QString Highlight(const QString& text, const QString& query) {
  // Matches and the pieces between them are escaped separately, since the result is shown as rich
  // text and a host name may hold an angle bracket. The original case is kept: for "Web-web" and
  // the query "web", at is 0 and then 4, so both words are wrapped and the dash is copied between
  // them.
  QString q = query.trimmed();
  if (q.isEmpty() || !text.contains(q, Qt::CaseInsensitive)) return text.toHtmlEscaped();
  QString out;
  int from = 0;
  for (int at; (at = text.indexOf(q, from, Qt::CaseInsensitive)) >= 0; from = at + q.size()) {
    out += text.mid(from, at - from).toHtmlEscaped();
    out += "<span style=\"color:" + Ui::AccentTone.Color().name() + "; font-weight:700\">" +
           text.mid(at, q.size()).toHtmlEscaped() + "</span>";
  }
  return out + text.mid(from).toHtmlEscaped();
}

// One line of rich text (the emphasised matches) in the kit's font and a tone.
QLabel* RichLine(const QString& html, double size, Tone tone, int weight) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::RichText);
  label->setFont(Ui::FontOf(size, weight));
  label->setStyleSheet("color: " + tone.Color().name() + "; background: transparent;");
  label->setText(html);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

class ResultRow : public QWidget {
 public:
  ResultRow(bool selected, std::function<void()> hover, std::function<void()> open)
      : selected_(selected), hover_(std::move(hover)), open_(std::move(open)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!selected_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double r = 10 * Look::CornerScale();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), r, r);
    p.fillPath(path, Ui::AccentTone.WithAlpha(45).Color());
  }
  void enterEvent(QEnterEvent*) override {
    // Posted rather than called here, because the callback renders the list again and so removes
    // this row while its enter event is still running.
    if (!selected_ && hover_) UiTimer::Post(hover_);
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
      // Runs a local copy, since opening closes the dialog that holds this row and the member
      // function object with it.
      auto fn = open_;
      fn();
    }
  }

 private:
  bool selected_;
  std::function<void()> hover_, open_;
};

struct Palette : std::enable_shared_from_this<Palette> {
  VaultOwner* owner;
  Hosts::Vault* vault;
  QPointer<Modal> dialog;
  QLineEdit* search = nullptr;
  QVBoxLayout* rows = nullptr;
  std::vector<Host> results;
  int selected = 0;

  void Open(const Host& host) {
    if (dialog) dialog->Close(true);
    if (owner) owner->Connect(host, false);
  }
  void Render() {
    results = QuickSearch(vault->Hosts(), search->text().toStdString(), QuickOpen::Limit);
    // Down may leave the index one past the end: with 3 results and an index of 3, the clamp gives
    // 2. Empty results are handled apart because clamp needs a lower bound no greater than the
    // upper one, which would be -1 here.
    selected = results.empty() ? 0 : std::clamp(selected, 0, static_cast<int>(results.size()) - 1);
    while (auto* item = rows->takeAt(0)) {
      if (auto* w = item->widget()) {
        // Hidden at once so that old rows don't show beside the new ones, and deleted later
        // because one of them may be handling the event that led here.
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
    if (results.empty()) {
      rows->addWidget(Ui::Text(Q(vault->Hosts().empty() ? Lang::Tr("아직 저장된 컴퓨터가 없습니다.") : Lang::Tr("맞는 컴퓨터가 없습니다.")),
                               13, Ui::SubTone));
      return;
    }
    // The row callbacks hold the palette weakly, so a posted hover that arrives after the palette
    // is gone does nothing. Their index check saves a second render when the row is selected
    // already.
    std::weak_ptr<Palette> weak = weak_from_this();
    for (int i = 0; i < static_cast<int>(results.size()); ++i) {
      const Host& h = results[i];
      auto* row = new ResultRow(i == selected, [weak, i] {
        if (auto p = weak.lock(); p && p->selected != i) {
          p->selected = i;
          p->Render();
        }
      }, [weak, h] {
        if (auto p = weak.lock()) p->Open(h);
      });
      row->setObjectName("quickRow");
      row->setAccessibleName(Q(h.Title()));
      auto* l = new QHBoxLayout(row);
      l->setContentsMargins(10, 8, 10, 8);
      l->addWidget(new HostBadge(Q(h.Title()), h.Colour, 32));
      auto* mid = new QVBoxLayout;
      mid->setContentsMargins(12, 0, 8, 0);
      mid->setSpacing(2);
      auto* title = RichLine(Highlight(Q(h.Title()), search->text()), 14, Ui::TextTone, 600);
      mid->addWidget(title);
      auto* line = new QHBoxLayout;
      // A host that isn't SSH and has a user name shows it before the endpoint; the others show
      // the endpoint alone.
      std::string sub = h.Protocol == Hosts::Protocol::SSH || h.User.empty() ? h.Endpoint() : h.User + " \u00B7 " + h.Endpoint();
      auto* subtitle = RichLine(Highlight(Q(sub), search->text()), 12, Ui::SubTone, 400);
      line->addWidget(subtitle, 1);
      if (auto* tags = TagChip::Row(h.Tags, false)) line->addWidget(tags);
      mid->addLayout(line);
      l->addLayout(mid, 1);
      l->addWidget(Ui::Text(i == selected ? QString::fromStdString(Lang::Tr("Enter로 열기")) : QString(), 11.5, Ui::FaintTone));
      rows->addWidget(row);
    }
    rows->addStretch(1);
  }
};

// Filters the search box's key events, so the arrows move the selection while the typing focus
// stays in the box. Returning true keeps a key from the box; Enter without results is passed on.
class PaletteKeys : public QObject {
 public:
  explicit PaletteKeys(std::shared_ptr<Palette> p, QObject* parent) : QObject(parent), p_(std::move(p)) {}

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return QObject::eventFilter(o, e);
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Down) {
      ++p_->selected;
      p_->Render();
      return true;
    }
    if (k->key() == Qt::Key_Up) {
      p_->selected = std::max(0, p_->selected - 1);
      p_->Render();
      return true;
    }
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && !p_->results.empty()) {
      Host h = p_->results[p_->selected];
      p_->Open(h);
      return true;
    }
    return QObject::eventFilter(o, e);
  }

 private:
  std::shared_ptr<Palette> p_;
};
}  // namespace

Modal* QuickOpen::Make(VaultOwner* owner, Hosts::Vault& vault) {
  if (owner && owner->CoverShown()) {
    owner->BringToFront();
    return nullptr;
  }
  auto p = std::make_shared<Palette>();
  p->owner = owner;
  p->vault = &vault;
  auto* dialog = new Modal(owner ? owner->Window() : nullptr, Q(Lang::Tr("빠르게 열기")),
                           Q(Lang::Tr("저장된 컴퓨터의 이름, 주소, 그룹이나 #태그를 입력하세요")), "\u26B2", std::nullopt, Width);
  dialog->setObjectName("QuickOpen");
  p->dialog = dialog;
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  p->search = Ui::Input({}, Q(Lang::Tr("찾을 컴퓨터")));
  p->search->setObjectName("quickSearch");
  p->search->installEventFilter(new PaletteKeys(p, dialog));
  auto* results = new QWidget;
  p->rows = new QVBoxLayout(results);
  p->rows->setContentsMargins(0, 12, 0, 0);
  p->rows->setSpacing(2);
  v->addWidget(p->search);
  v->addWidget(results);
  dialog->SetContent(content);
  dialog->HideFooter();
  // New text starts again at the first match, not at the row number chosen among the old results.
  Ui::WatchText(p->search, [p](const QString&) {
    p->selected = 0;
    p->Render();
  });
  QPointer<QLineEdit> box = p->search;
  // The focus is set in a later call, when the box may already be gone with its dialog, hence the
  // guarded pointer.
  UiTimer::Post([box] {
    if (box) box->setFocus();
  });
  p->Render();
  return dialog;
}

// Returns none without showing anything when Make refuses; otherwise the dialog is destroyed here
// once its modal run has ended.
std::optional<bool> QuickOpen::Show(VaultOwner* owner, Hosts::Vault& vault) {
  Modal* dialog = Make(owner, vault);
  if (!dialog) return std::nullopt;
  auto result = dialog->ShowModal();
  dialog->deleteLater();
  return result;
}

}  // namespace Pylonar::UI
