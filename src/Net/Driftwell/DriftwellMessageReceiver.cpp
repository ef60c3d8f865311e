/*
 * Reads frames from one peer's stream in a loop: ReadHeader asks for the length, OnHeader checks
 * it and asks for the body, OnBody parses the message, raises it through the mediator and starts
 * the next header. One read is outstanding at a time, so a single buffer serves headers and bodies
 * alike. The completions are wrapped by the actor queue's proxy. An error, an oversized length or
 * an unparsable body ends the loop through Fail.
 */
#include "Net/Driftwell/DriftwellMessageReceiver.h"

#include "IO/ActorQueueProxy.h"
#include "IO/Channels/IManagedStreamChannel.h"
#include "Net/Driftwell/DriftwellFraming.h"
#include "Net/Driftwell/GeneratedFiles/Driftwell.pb.h"
#include "Net/Driftwell/IDriftwellEventMediator.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

DriftwellMessageReceiver::DriftwellMessageReceiver(const std::string& peer,
                                                   const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream,
                                                   const IO::ActorQueueProxy& proxy, IDriftwellEventMediator& mediator,
                                                   const std::string& logCategory, const std::string& logPrefix,
                                                   std::uint64_t maximumFrameLength)
    : m_peer(peer)
    , m_stream(stream)
    , m_proxy(proxy)
    , m_mediator(mediator)
    , m_logCategory(logCategory)
    , m_logPrefix(logPrefix)
    , m_maximumFrameLength(maximumFrameLength)
    , m_started(false)
    , m_stopped(false)
    , m_buffer(boost::make_shared<Utility::SimpleBuffer>(InitialBufferSize))
{
    Utility::LogAt{m_logCategory, Utility::LogLevel::Info}(m_logPrefix + "Created");
}

DriftwellMessageReceiver::~DriftwellMessageReceiver()
{
    Utility::LogAt{m_logCategory, Utility::LogLevel::Info}(m_logPrefix + "Destroyed");
}

std::size_t DriftwellMessageReceiver::GetBufferSize() const
{
    return m_buffer->GetSize();
}

std::string DriftwellMessageReceiver::GetPeerIdImpl() const
{
    return m_peer;
}

// Stays true after a stop or a failure, so a receiver cannot be started a second time.
bool DriftwellMessageReceiver::IsStartedImpl() const
{
    return m_started;
}

bool DriftwellMessageReceiver::IsStoppedImpl() const
{
    return m_stopped;
}

void DriftwellMessageReceiver::StartImpl()
{
    if (m_started)
        return;
    m_started = true;
    ReadHeader();
}

void DriftwellMessageReceiver::StopImpl()
{
    if (m_stopped)
        return;
    // Set before the stream is closed: a completion that arrives afterwards sees the flag and
    // returns, so a deliberate stop is not reported as a failed peer.
    m_stopped = true;
    m_stream->Close();
}

void DriftwellMessageReceiver::ReadHeader()
{
    // The handler of a raised message may have stopped this receiver before OnBody comes back
    // here, so the flag is tested again.
    if (m_stopped)
        return;
    // Overwrites the start of the previous body, which has been parsed by now. The buffer must
    // hold at least the 4 header bytes from the beginning.
    m_stream->AsyncRead(m_buffer, 0, FrameHeaderLength,
                        Utility::MakeWeakMethod(this, m_proxy.Wrap(boost::bind(&DriftwellMessageReceiver::OnHeader,
                                                                               boost::placeholders::_1,
                                                                               boost::placeholders::_2,
                                                                               boost::placeholders::_3))));
}

void DriftwellMessageReceiver::OnHeader(const boost::system::error_code& error, std::size_t)
{
    if (m_stopped)
        return;
    if (error)
    {
        Utility::LogAt{m_logCategory, Utility::LogLevel::Error}(error, m_logPrefix + "Receive header failed:");
        return Fail();
    }
    const std::uint32_t length = DecodeFrameLength(m_buffer->GetData());
    // Checked before the allocation below, because the length is whatever the peer sent. A frame
    // of exactly the maximum is accepted.
    if (length > m_maximumFrameLength)
    {
        if (const Utility::LogAt log{m_logCategory, Utility::LogLevel::Error})
            log(m_logPrefix + "Received corrupt message: a frame of " + std::to_string(length) +
                " bytes, longer than the longest of " + std::to_string(m_maximumFrameLength));
        return Fail();
    }
    // The buffer grows but never shrinks: after a frame of 5000 bytes, one of 300 reuses the same
    // memory. The header in the old buffer is already decoded, so nothing has to be copied.
    if (m_buffer->GetSize() < length)
        m_buffer = boost::make_shared<Utility::SimpleBuffer>(length);
    // The length is bound as an extra argument, since OnBody ignores the transferred count and the
    // buffer may be longer than the frame.
    m_stream->AsyncRead(m_buffer, 0, length,
                        Utility::MakeWeakMethod(this, m_proxy.Wrap(boost::bind(&DriftwellMessageReceiver::OnBody,
                                                                               boost::placeholders::_1,
                                                                               boost::placeholders::_2,
                                                                               boost::placeholders::_3, length))));
}

void DriftwellMessageReceiver::OnBody(const boost::system::error_code& error, std::size_t, std::size_t length)
{
    if (m_stopped)
        return;
    if (error)
    {
        Utility::LogAt{m_logCategory, Utility::LogLevel::Error}(error, m_logPrefix + "Receive message failed:");
        return Fail();
    }
    ProtoBuf::Message message;
    // Only the frame's own length is parsed; bytes beyond it can be left over from an earlier,
    // longer frame. A length of 0 yields an empty message.
    if (!message.ParseFromArray(m_buffer->GetData(), static_cast<int>(length)))
    {
        Utility::LogAt{m_logCategory, Utility::LogLevel::Error}(m_logPrefix + "Received corrupt message");
        return Fail();
    }
    m_mediator.RaiseMessageReceived(m_peer, message);
    ReadHeader();
}

// Only reports the peer. No further read is started, but the stream stays open until StopImpl
// closes it.
void DriftwellMessageReceiver::Fail()
{
    m_mediator.RaisePeerFailed(m_peer);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
