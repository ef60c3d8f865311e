#pragma once

#include "IO/IOService.h"

#include <boost/noncopyable.hpp>

#include <memory>

namespace Tavrin {
namespace IO {

// One thread that runs an I/O service (RunIOService). Made with
// boost::make_shared and kept by its creator; nothing runs before Start.
class IOThread : private boost::noncopyable
{
public:
    explicit IOThread(IO::io_service& service);
    // Joins a thread that still runs.
    ~IOThread();

    // Starts the thread; a thread is started once, later calls do nothing.
    void Start();

    // Returns when the thread has ended (at once when it was never started).
    void Join();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// The body of every I/O thread: runs service until run() returns, which happens
// when the service is stopped or has run out of work (no handler queued, no
// operation pending, no work guard). Logs "[IOThread] Started" and
// "[IOThread] Stopped" at Info. An exception that escapes a handler is not
// survivable: it is logged at Fatal and the process aborts.
void RunIOService(IO::io_service& service);

} // namespace IO
} // namespace Tavrin
