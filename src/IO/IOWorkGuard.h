#pragma once

#include "IO/IOService.h"

#include <boost/noncopyable.hpp>

#include <memory>

namespace Tavrin {
namespace IO {

// Keeps run() of a service from returning for lack of work while it exists, so
// the threads that run the service wait for new work instead of ending. The
// application holds one on the shared service for its whole life; a component
// that must keep the service running while it waits for an outside thread
// (a child-process watcher, a proxy lookup) holds one for that time.
// Only IOServiceSingleton::Stop (io_service::stop) still ends the threads.
class IOWorkGuard : private boost::noncopyable
{
public:
    explicit IOWorkGuard(IO::io_service& service);
    ~IOWorkGuard();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace IO
} // namespace Tavrin
