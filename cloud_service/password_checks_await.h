// The server's way to the password threads: a request's coroutine waits for its check
// without holding a thread meanwhile.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "cloud_service/password_checks.h"

namespace Pylonar::CloudService {

// Runs a copy of `job` (which must not throw) on one of the checks' threads and resumes the
// coroutine on its own executor once it ran: true, or false at once when the checks' queue is
// full. `job` lives until the coroutine resumes (a named one of the awaiting coroutine does): a
// function made in the co_await's own arguments is a temporary of it, which GCC 12 destroys
// twice.
boost::asio::awaitable<bool> AwaitPasswordCheck(PasswordChecks& checks, const std::function<void()>& job);

}  // namespace Pylonar::CloudService
