/*
 * Copies bytes from a source stream to a destination through a ring, with at most one read and one
 * write in flight. OnRead fills the ring, StartWrite drains it, and each successful completion
 * tries to start both directions again. State changes after construction happen under m_mutex,
 * which the Start functions and Finish expect to be held. Once the source has ended or failed and
 * the ring is empty, the destination is shut down or aborted; Finish then posts the result, once.
 */
#include "IO/Channels/ManagedStreamChannelRelay.h"

#include "IO/Channels/ChannelTrace.h"
#include "Utility/Counters/PerformanceCounter.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

namespace Tavrin {
namespace Net {

namespace {

using Utility::LogLevel;

const std::string& LogNamespace()
{
    static const std::string name("Tavrin.Library.IO.Channels.ManagedStreamChannelRelay");
    return name;
}

Utility::LogAt RelayLog(LogLevel level)
{
    return Utility::LogAt(LogNamespace(), level);
}

} // namespace

// The relay calls into both channels while holding its own mutex, so that mutex must rank above
// the locks of either: levels 3 and 5 give 6.
ManagedStreamChannelRelay::ManagedStreamChannelRelay(IO::io_service& ioService,
                                                     const IO::Channels::ManagedStreamChannelPtr& source,
                                                     const IO::Channels::ManagedStreamChannelPtr& destination,
                                                     const ResultHandler& handler,
                                                     PerformanceCounters::PerformanceCounter* counter)
    : m_mutex(TAVRIN_SOURCE_LOCATION, std::max(source->GetLockLevel(), destination->GetLockLevel()) + 1)
    , m_source(source)
    , m_destination(destination)
    , m_resultHandler(handler)
    , m_name(IO::Channels::ChannelTrace::MakePrefix("ManagedStreamChannelRelay"))
    , m_counter(counter)
    , m_ioService(ioService)
    , m_ring(RingSize, RingSize)
    , m_readBuffer(boost::make_shared<Utility::SimpleBuffer>(TransferSize))
    , m_writeBuffer(boost::make_shared<Utility::SimpleBuffer>(TransferSize))
    , m_totalBytes(0)
    , m_reading(false)
    , m_writing(false)
    , m_finished(false)
    , m_errorCause(None)
    , m_error(0, boost::system::system_category())
{
    if (const Utility::LogAt log = RelayLog(LogLevel::Info))
        log(m_name + "Created");
}

ManagedStreamChannelRelay::~ManagedStreamChannelRelay()
{
    if (const Utility::LogAt log = RelayLog(LogLevel::Info))
        log(m_name + "Destroyed");
}

void ManagedStreamChannelRelay::Start()
{
    Threading::ScopedLock lock(m_mutex);
    StartRead();
}

void ManagedStreamChannelRelay::StartRead()
{
    // A read starts only when a full read buffer fits into the ring. As there is one read at a
    // time and writes only take bytes out, the space is still there when OnRead stores the result.
    if (m_reading || m_finished || m_error || m_ring.GetFreeSpace() < m_readBuffer->GetSize())
        return;
    m_reading = true;
    // Called with m_mutex held, which works because a channel never completes inside the starting
    // call; OnRead takes the same mutex.
    m_source->AsyncReadSome(m_readBuffer, 0, m_readBuffer->GetSize(),
                            Utility::MakeWeakMethod(this, &ManagedStreamChannelRelay::OnRead));
}

void ManagedStreamChannelRelay::OnRead(const boost::system::error_code& error, std::size_t n)
{
    Threading::ScopedLock lock(m_mutex);
    m_reading = false;
    // Bytes delivered together with an error are still relayed.
    m_ring.Write(m_ring.GetUsedSize(), m_readBuffer->GetData(), 0, std::min(n, m_readBuffer->GetSize()));
    if (error)
    {
        if (const Utility::LogAt log = RelayLog(LogLevel::Error))
            log(error, m_name + "Read failed:");
        // The first error stays. After a failed write the source is aborted, and its outstanding
        // read ends here with an error of its own that must not replace the real cause.
        if (!m_error)
        {
            m_error = error;
            m_errorCause = Read;
            // With a write in flight this returns at once, and OnWrite carries on with the
            // draining. No read is tried, as m_error now rules it out.
            StartWrite();
        }
        return;
    }
    if (const Utility::LogAt log = RelayLog(LogLevel::Debug))
        log(m_name + "Read " + boost::lexical_cast<std::string>(n) + " bytes");
    // The write first: taking bytes out of the ring may make room for the next read.
    StartWrite();
    StartRead();
}

void ManagedStreamChannelRelay::StartWrite()
{
    if (m_writing || m_finished)
        return;
    if (m_ring.GetUsedSize() > 0)
    {
        // Data already read is delivered even after the source has failed.
        const std::size_t n = std::min(m_ring.GetUsedSize(), m_writeBuffer->GetSize());
        // Leaves the ring now, so its space is free for the next read while the write is still
        // running. m_writeBuffer must stay untouched until OnWrite, which m_writing ensures.
        m_ring.Read(m_writeBuffer->GetData(), 0, n);
        m_writing = true;
        m_destination->AsyncWrite(m_writeBuffer, 0, n, Utility::MakeWeakMethod(this, &ManagedStreamChannelRelay::OnWrite));
    }
    else if (!m_error)
    {
        // Wait for the next read.
    }
    else if (m_error == boost::asio::error::eof)
    {
        // The shut-down counts as a write, so no later call can start a second one.
        m_writing = true;
        m_destination->AsyncShutdownWrite(Utility::MakeWeakMethod(this, &ManagedStreamChannelRelay::OnShutdownWrite));
    }
    else
    {
        // The source failed with something other than end of stream. The destination is aborted,
        // not shut down, so the failure does not pass for a regular end.
        if (m_errorCause == Read)
            m_destination->Abort();
        Finish();
    }
}

void ManagedStreamChannelRelay::OnWrite(const boost::system::error_code& error, std::size_t n)
{
    Threading::ScopedLock lock(m_mutex);
    m_writing = false;
    // Bytes written before a failure count as well, both in the total and in the optional counter.
    m_totalBytes += static_cast<long long>(n);
    if (m_counter)
        m_counter->IncrementBy(static_cast<std::int64_t>(n));
    if (error)
    {
        if (const Utility::LogAt log = RelayLog(LogLevel::Error))
            log(error, m_name + "Write failed:");
        if (!m_error)
        {
            m_error = error;
            m_errorCause = Write;
            // Ends a read that may still be waiting on the source.
            m_source->Abort();
        }
        Finish();
        return;
    }
    if (const Utility::LogAt log = RelayLog(LogLevel::Debug))
        log(m_name + "Wrote " + boost::lexical_cast<std::string>(n) + " bytes");
    // After a source error only the first call has an effect: it goes on draining until the ring
    // is empty, then ends the relay.
    StartWrite();
    StartRead();
}

void ManagedStreamChannelRelay::OnShutdownWrite(const boost::system::error_code& error)
{
    Threading::ScopedLock lock(m_mutex);
    m_writing = false;
    if (error)
    {
        // The end of stream was not passed on: the destination failed, and the
        // result says so instead of reporting a clean end.
        if (const Utility::LogAt log = RelayLog(LogLevel::Error))
            log(error, m_name + "Shutdown failed:");
        m_error = error;
        m_errorCause = Write;
    }
    // After a successful shut-down m_error is still eof with cause Read, so that is what a
    // completed relay reports, not a zero error.
    Finish();
}

void ManagedStreamChannelRelay::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (const Utility::LogAt log = RelayLog(LogLevel::Info))
        log(m_name + "Relaying complete, transferred " + boost::lexical_cast<std::string>(m_totalBytes) + " bytes");
    // Posted, so the handler runs without m_mutex held and may call back into the relay. The
    // values are copied at this point.
    m_ioService.post(boost::bind(m_resultHandler, m_error, m_errorCause, m_totalBytes));
}

} // namespace Net
} // namespace Tavrin
