#pragma once

// Copies one byte stream into another: everything read from the source is written,
// in order, to the destination until the source ends or either side fails; then the
// result handler is told once how it ended and how many bytes reached the
// destination. One relay serves one direction.
//
// At most one read (64 KiB) and one write (64 KiB) are in flight, decoupled by a
// 128 KiB ring: a read is outstanding while the relay runs, nothing has failed and
// at least 64 KiB of the ring are free; a write while the ring holds data.
//
// Outcomes (error, cause, bytes):
//  - source ended, all data written, destination's sending side shut down:
//    (eof, Read, all bytes);
//  - the destination's shutdown failed: (that error, Write, all bytes);
//  - a source read failed: remaining data is written, the destination aborted:
//    (the read error, Read, bytes written);
//  - a write failed first: the source is aborted: (the write error, Write, bytes
//    written including the failed write's partial count);
//  - a write failed after the source had ended or failed: the earlier read result.
//
// The handler is posted to the I/O service: never inside Start() or a channel
// completion, never under the relay's lock. The relay closes nothing at the end of a
// normal run; its owner owns both channels. Completions hold the relay weakly:
// dropping it while operations are pending drops the result. Made with
// boost::make_shared.

#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/RingByteBuffer.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace PerformanceCounters {
class PerformanceCounter;
}
namespace Utility {
class SimpleBuffer;
}
namespace Net {

class ManagedStreamChannelRelay : public boost::enable_shared_from_this<ManagedStreamChannelRelay>
{
public:
    enum ErrorCause
    {
        Read = 0,  // reading the source failed or ended
        Write = 1, // writing to (or shutting down) the destination failed
        None = 2,  // nothing recorded
    };

    typedef boost::function<void(const boost::system::error_code& error, ErrorCause cause, long long bytesTransferred)>
        ResultHandler;

    static constexpr std::size_t RingSize = 131072;
    static constexpr std::size_t TransferSize = 65536;

    // counter, when given, is incremented by every byte written; it is not owned.
    ManagedStreamChannelRelay(IO::io_service& ioService, const IO::Channels::ManagedStreamChannelPtr& source,
                              const IO::Channels::ManagedStreamChannelPtr& destination, const ResultHandler& handler,
                              PerformanceCounters::PerformanceCounter* counter);
    ~ManagedStreamChannelRelay();

    // Issues the first read; a second call while it is pending issues nothing.
    void Start();

private:
    // Under the mutex.
    void StartRead();
    void StartWrite();
    void Finish();

    void OnRead(const boost::system::error_code& error, std::size_t n);
    void OnWrite(const boost::system::error_code& error, std::size_t n);
    void OnShutdownWrite(const boost::system::error_code& error);

    Utility::HierarchicalMutex m_mutex;
    const IO::Channels::ManagedStreamChannelPtr m_source;
    const IO::Channels::ManagedStreamChannelPtr m_destination;
    const ResultHandler m_resultHandler;
    const std::string m_name;
    PerformanceCounters::PerformanceCounter* const m_counter;
    IO::io_service& m_ioService;
    IO::RingByteBuffer m_ring;
    const boost::shared_ptr<Utility::SimpleBuffer> m_readBuffer;
    const boost::shared_ptr<Utility::SimpleBuffer> m_writeBuffer;
    long long m_totalBytes;
    bool m_reading;
    bool m_writing;
    bool m_finished;
    ErrorCause m_errorCause;
    boost::system::error_code m_error;
};

typedef boost::shared_ptr<ManagedStreamChannelRelay> ManagedStreamChannelRelayPtr;

} // namespace Net
} // namespace Tavrin
