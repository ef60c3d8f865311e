#pragma once

#include "IO/IOService.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace IO {

// The one I/O service of the process, on which every socket, timer, channel and
// work queue runs. Created on the first Instance() call, destroyed at process
// exit together with every handler still queued on it.
//
// Work is handed to the service with io_service::post: the function runs once,
// later, on a thread that runs the service, never inside post. The threads leave
// run() when the service has nothing queued, nothing pending and no work guard:
// the application keeps an IOWorkGuard on this service for its whole life.
class IOServiceSingleton : public Utility::Singleton<IOServiceSingleton, Utility::CreationPolicyNew<IOServiceSingleton>,
                                                     Utility::LifetimePolicyAtExit<IOServiceSingleton>>
{
public:
    IOServiceSingleton();
    ~IOServiceSingleton() override;

    // The same object for the life of the process, on every thread.
    IO::io_service& GetIOService();

    // Stops the service: every thread inside run() returns once its current
    // handler has finished; queued handlers stay queued and do not run.
    void Stop();

private:
    class Impl;
    boost::shared_ptr<Impl> m_impl;
};

} // namespace IO
} // namespace Tavrin
