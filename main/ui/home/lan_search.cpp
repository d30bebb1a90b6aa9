/*
 * Runs one scan at a time on a detached thread and shows its results on the UI thread. Start
 * replaces the current Run, and what the thread finds comes back through UiTimer::Post: an Add for
 * each find and a Finish at the end. Each posted call checks that the control still exists and
 * that its Run is still the current one, so late results of an older search are dropped.
 */
#include "main/ui/home/lan_search.h"

#include <thread>

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/flow_layout.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

namespace {

// What a find's button shows: its name and address, or the address alone.
QString Label(const Network::LanFinder::Found& found) {
  if (!found.Name || found.Name->empty()) return Q(found.Address);
  return Q(*found.Name + " · " + found.Address);
}
}  // namespace

// One search: its stop request, shared with the thread that runs it.
struct LanSearch::Run {
  std::stop_source stop;
};

LanSearch::LanSearch(std::function<int32_t()> port, std::function<void(const QString&)> pick)
    : port_(std::move(port)), pick_(std::move(pick)) {
  setObjectName("lanSearch");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 12);
  v->setSpacing(6);
  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  button_ = Ui::Button(Q(Base::Lang::Tr("이 네트워크에서 찾기")), false);
  button_->setObjectName("lanSearchButton");
  QObject::connect(button_, &QPushButton::clicked, this, [this] { Start(); });
  top->addWidget(button_, 0);
  status_ = Ui::Text("", 11.5, Ui::SubTone, 400, true);
  status_->setObjectName("lanSearchStatus");
  top->addWidget(status_, 1);
  v->addLayout(top);
  finds_ = new QWidget;
  new FlowLayout(finds_, 6);
  finds_->hide();
  v->addWidget(finds_);
}

LanSearch::~LanSearch() {
  // Asks the thread to stop without waiting for it. The thread holds the Run through its own
  // shared_ptr, so the stop source outlives this control.
  if (run_) run_->stop.request_stop();
}

void LanSearch::Start() {
  if (run_) run_->stop.request_stop();
  // Calls posted by an earlier search hold the old pointer, and its difference from run_ marks
  // them as stale.
  run_ = std::make_shared<Run>();
  for (QWidget* old : finds_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete old;
  finds_->hide();
  shown_ = 0;
  button_->setEnabled(false);
  status_->setText(Q(Base::Lang::Tr("찾는 중…")));
  // Read before the thread starts, so that the callback runs on the UI thread and the scan gets a
  // plain number.
  const int32_t port = port_();
  QPointer<LanSearch> self(this);
  std::thread([self, run = run_, port] {
    // Stays -1 when the scan throws, so that Finish still runs and turns the button on again.
    int32_t count = -1;
    try {
      count = Network::LanFinder::Scan(port, [&](const Found& f) {
        UiTimer::Post([self, run, f] {
          if (self && self->run_ == run) self->Add(f);
        });
      }, run->stop.get_token());
    } catch (const Network::LanFinder::Cancelled&) {
      // No Finish here: a stop comes from a newer Start or from the destructor, so this run has
      // nothing left to update.
      return;
    } catch (const std::exception& e) {
      Base::App::Log(std::string("LAN search: ") + e.what());
    }
    UiTimer::Post([self, run, count] {
      if (self && self->run_ == run) self->Finish(count);
    });
  }).detach();
}

void LanSearch::Add(const Found& found) {
  auto* b = Ui::Button(Label(found), false);
  b->setObjectName("lanFound");
  const QString address = Q(found.Address);
  QObject::connect(b, &QPushButton::clicked, this, [this, address] {
    if (pick_) pick_(address);
  });
  finds_->layout()->addWidget(b);
  finds_->show();
  ++shown_;
  status_->setText(Q(Base::Lang::TrFormat("찾는 중… {0}대", static_cast<int64_t>(shown_))));
}

void LanSearch::Finish(int32_t count) {
  button_->setEnabled(true);
  // Here count matters only by its sign; the number shown is shown_, which Add raises with each
  // button.
  if (count < 0) status_->setText(Q(Base::Lang::Tr("이 PC는 로컬 네트워크에 연결되어 있지 않습니다.")));
  else if (shown_ == 0) status_->setText(Q(Base::Lang::Tr("이 포트로 응답한 컴퓨터가 없습니다.")));
  else status_->setText(Q(Base::Lang::TrFormat("{0}대를 찾았습니다. 누르면 주소에 넣습니다.", static_cast<int64_t>(shown_))));
}

}  // namespace Pylonar::UI
