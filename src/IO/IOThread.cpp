/*
 * Runs an I/O service on a thread of its own: Start creates the thread with RunIOService as its
 * body, and Join drops the thread object.
 */
#include "IO/IOThread.h"

#include "IO/ThreadBody.h"
#include "Utility/Threading/AttachedThread.h"

#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/ref.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace IO {

class IOThread::Impl
{
public:
    explicit Impl(IO::io_service& service) : service(&service) {}

    IO::io_service* service;
    boost::shared_ptr<Threading::AttachedThread> thread;
    // Stays true after Join, so a joined IOThread cannot be started again.
    bool started = false;
};

IOThread::IOThread(IO::io_service& service) : m_impl(new Impl(service)) {}

IOThread::~IOThread() = default;

void IOThread::Start()
{
    if (m_impl->started)
        return;
    m_impl->started = true;
    // boost::ref passes the service by reference; bind would otherwise try to copy it, and an
    // io_service cannot be copied.
    m_impl->thread.reset(new Threading::AttachedThread(boost::bind(&RunIOService, boost::ref(*m_impl->service))));
}

void IOThread::Join()
{
    m_impl->thread.reset();
}

namespace {

void RunIOServiceUntilDone(IO::io_service& service)
{
    LogThreadEvent("IOThread", "Started");
    service.run();
    LogThreadEvent("IOThread", "Stopped");
}

} // namespace

void RunIOService(IO::io_service& service)
{
    RunThreadBody("IOThread", boost::bind(&RunIOServiceUntilDone, boost::ref(service)));
}

} // namespace IO
} // namespace Tavrin
