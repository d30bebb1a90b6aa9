/*
 * Wires the parts of the phone link together and ties them to the account's signals. State and
 * secret changes drive the run, while note signals go to the mailbox. The parts share one task
 * pool and one closing flag, which the destructor uses to wind them down in order.
 */
#include "main/phone/link/phone_service.h"

#include "main/base/app.h"
#include "main/phone/link/kept_routes.h"

namespace Pylonar::Link {
namespace {

// The choice hangs on `bindAddress` alone: routes given without it are replaced whole by the kept
// ones.
RtcRoutes RoutesOf(const PhoneService::Neighbours& n) { return n.rtcRoutes.bindAddress ? n.rtcRoutes : KeptRoutes(); }

}  // namespace

// Members are built in the header's declaration order, not this list's, so a part must be declared
// after those it is handed.
PhoneService::PhoneService(Neighbours n)
    : account_(n.account),
      roster_(account_, n.localAddresses),
      search_(n.discovery, account_, n.find, n.answer),
      notes_(n.receiver),
      lines_(account_, RoutesOf(n), tasks_, closing_),
      endpoint_({n.mapPort, n.unmap, n.echo}, tasks_),
      calls_(account_, roster_, lines_, RoutesOf(n)),
      channels_(account_, roster_, lines_, search_),
      mailbox_({account_, n.webOffer, n.uiaRequest, n.takers, RoutesOf(n)}, roster_, notes_, tasks_, closing_),
      sends_(account_, {roster_, calls_, notes_, tasks_}, n.foregroundProgram),
      fileSends_({calls_, lines_, notes_, tasks_}),
      approvals_(roster_, calls_, tasks_),
      tunnels_({roster_, channels_, lines_, links_, tasks_, closing_}, n.tunnelCaller),
      run_({account_, n.idleMs, n.uniform, n.keepRelays},
           {roster_, links_, blocks_, endpoint_, notes_, lines_, mailbox_, sends_, search_, tasks_}) {
  if (!account_) return;
  watches_.emplace_back(account_->StateChanged.connect([this] { run_.Start(); }));
  watches_.emplace_back(account_->LinkSecretChanged.connect([this] {
    // A stopped run stays stopped here.
    if (!run_.Running()) return;
    Base::App::Log("Phone link: the link secret changed, the link starts again");
    run_.Restart();
  }));
  watches_.emplace_back(account_->NotesWaiting.connect([this] { mailbox_.OnNotesWaiting(); }));
  watches_.emplace_back(account_->NoteArrived.connect([this](const std::string& key, const nlohmann::json& note) { mailbox_.OnNoteArrived(key, note); }));
}

PhoneService::~PhoneService() {
  // Disconnected first, so that a later account signal cannot start the run again during the
  // shutdown.
  watches_.clear();
  closing_.Request();
  tunnels_.ShutDown();
  run_.Stop();
  // Background tasks may still use the tunnels and lines, so both are closed only after this wait.
  tasks_.WaitIdle();
  tunnels_.CloseAll();
  lines_.CloseAll();
}

}  // namespace Pylonar::Link
