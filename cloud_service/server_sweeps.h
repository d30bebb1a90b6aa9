// The server's periodic jobs: coroutines on the server's threads, whose database work runs on
// the workers.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

namespace Pylonar::CloudService {

class Service;
class WorkQueue;

// Deletions fall due while the service runs, or ran out while it was stopped: they are
// carried out at the start and once a minute; the history past its days, and the counts
// that ended, go at the start and once an hour.
boost::asio::awaitable<void> Sweep(Service& service, WorkQueue& work);

// An account, a sign-in or a device removed by another process (the command line, another
// instance that missed this one's connections) leaves no word for this instance's hub: each
// second where the callers changed, the connections whose caller is gone are closed, and the
// polls of the support rooms whose helper's account went are woken to read that it ended.
boost::asio::awaitable<void> DropGoneHubPeers(Service& service, WorkQueue& work);

}  // namespace Pylonar::CloudService
