/*
 * Shows the music pack's state in one widget that is rebuilt rather than updated: Refresh empties
 * the box and fills it again from AdvSound::Pack. Showing the widget subscribes it to PackChanged
 * and refreshes it; hiding it ends the subscription, and the next show catches up on what was
 * missed. Reports arrive on other threads, so they only post a refresh to the UI thread.
 */
#include "main/ui/play/adv_pack_block.h"

#include <memory>

#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <boost/signals2/connection.hpp>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/play/adventure/adv_sound.h"

namespace Pylonar::UI {

using Base::Lang;

namespace {

// The pack's size in megabytes with one decimal point, whatever the locale.
std::string Megabytes(int64_t bytes) { return QString::number(static_cast<double>(bytes) / 1'000'000, 'f', 1).toStdString(); }

class Block final : public QWidget {
 public:
  explicit Block(Play::AdvSound& sound) : sound_(sound) {
    setObjectName("advPackBlock");
    box_ = new QVBoxLayout(this);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(4);
  }

  void Refresh() {
    while (QLayoutItem* item = box_->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        // The widget is deleted only when the event loop runs, so it is hidden now; otherwise old
        // and new lines would show together. Deleting the layout item does not delete its widget.
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
    const Play::AdvSound::PackState s = sound_.Pack();
    if (!sound_.MusicOn() || s.Complete()) return;
    // Busy is tested before failed, so a running download shows its progress even if the failed
    // flag is still set.
    if (s.busy) {
      auto* progress = Ui::Text(Q(Lang::TrFormat("음악 팩을 받는 중: {0}/{1}", static_cast<int64_t>(s.have),
                                                 static_cast<int64_t>(s.total))),
                                12, Ui::AccentTone);
      progress->setObjectName("advPackProgress");
      box_->addWidget(progress);
      return;
    }
    QPushButton* fetch;
    if (s.failed) {
      auto* failed = Ui::Text(Q(Lang::Tr("음악 팩을 받지 못했습니다.")), 12, Ui::SubTone, 400, true);
      failed->setObjectName("advPackFailed");
      box_->addWidget(failed);
      fetch = Ui::Button(Q(Lang::Tr("다시 시도")), false);
    } else {
      fetch = Ui::Button(Q(Lang::TrFormat("음악 팩 받기 ({0} MB)", Megabytes(s.bytes))), false);
    }
    fetch->setObjectName("advPackFetch");
    QObject::connect(fetch, &QPushButton::clicked, this, [this] { sound_.FetchPack(); });
    box_->addWidget(fetch, 0, Qt::AlignLeft);
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Show) {
      // The pack reports from its download threads; the block refreshes on the UI thread.
      QPointer<Block> self(this);
      // Assigning to the scoped connection drops the previous one, so a repeated Show never leaves
      // two subscriptions. The pointer is tested inside the posted call, since the block may be
      // gone by then.
      watch_ = sound_.PackChanged.connect([self] {
        UiTimer::Post([self] {
          if (self) self->Refresh();
        });
      });
      // Refreshing after connecting means a change between the two steps is not lost.
      Refresh();
    } else if (e->type() == QEvent::Hide) {
      watch_.disconnect();
    }
    return QWidget::event(e);
  }

 private:
  // Held by reference, so the sound object must outlive the block.
  Play::AdvSound& sound_;
  QVBoxLayout* box_;
  boost::signals2::scoped_connection watch_;
};
}  // namespace

QWidget* AdvPackBlock::Make(Play::AdvSound& sound) { return new Block(sound); }

void AdvPackBlock::Refresh(QWidget* block) {
  // A null pointer or a widget of another kind is ignored.
  if (auto* b = dynamic_cast<Block*>(block)) b->Refresh();
}

}  // namespace Pylonar::UI
