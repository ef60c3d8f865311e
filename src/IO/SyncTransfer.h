#pragma once

// A blocking wait for one asynchronous transfer (a read, a write, a datagram), for
// the default synchronous forms of the channel and datagram interfaces. It pulls in
// boost.thread's futures: include it in the .cpp files that wait, never in a header.

#include "IO/IOService.h"
#include "IO/SyncOverAsync.h"

#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/future.hpp>

#include <cstddef>
#include <utility>

namespace Tavrin {
namespace IO {

// The completion of one transfer: its result and the bytes moved.
typedef boost::function<void(const boost::system::error_code&, std::size_t)> TransferCompletion;

namespace Detail {

typedef std::pair<boost::system::error_code, std::size_t> TransferResult;

// Shares the promise, so that a completion that runs late finds it still there.
struct FulfilTransfer
{
    boost::shared_ptr<boost::promise<TransferResult>> promise;
    void operator()(const boost::system::error_code& error, std::size_t n) const
    {
        promise->set_value(TransferResult(error, n));
    }
};

} // namespace Detail

// Calls start(completion) and blocks until the completion has run, lending the
// calling thread's wait a worker of SyncOverAsync that runs service meanwhile (so
// that the wait is safe on an I/O thread of service); then stores the transfer's
// error in error and returns its byte count.
template <typename Start>
std::size_t WaitForTransfer(io_service& service, boost::system::error_code& error, const Start& start)
{
    const boost::shared_ptr<boost::promise<Detail::TransferResult>> promise =
        boost::make_shared<boost::promise<Detail::TransferResult>>();
    boost::unique_future<Detail::TransferResult> future = promise->get_future();
    start(TransferCompletion(Detail::FulfilTransfer{promise}));
    SyncOverAsync::Instance()->Wait(service, future);
    const Detail::TransferResult result = future.get();
    error = result.first;
    return result.second;
}

} // namespace IO
} // namespace Tavrin
