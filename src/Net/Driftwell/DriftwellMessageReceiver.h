#pragma once

#include "Net/Driftwell/IDriftwellMessageReceiver.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
namespace Channels {
class IManagedStreamChannel;
}
} // namespace IO
namespace Utility {
class SimpleBuffer;
}
namespace Net {
namespace Driftwell {

class IDriftwellEventMediator;

// The receiver over a peer's stream. Every frame is read into one buffer, 8192 bytes
// at first, that grows to the longest frame seen and never shrinks. A frame longer
// than the bound is refused like a corrupt one before anything is allocated for it.
// Made with boost::make_shared; used on the file's actor queue only.
class DriftwellMessageReceiver : public IDriftwellMessageReceiver,
                                 public boost::enable_shared_from_this<DriftwellMessageReceiver>
{
public:
    static constexpr std::size_t InitialBufferSize = 8192;

    // maximumFrameLength: the longest frame body taken (MaximumFrameLength).
    DriftwellMessageReceiver(const std::string& peer,
                             const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream,
                             const IO::ActorQueueProxy& proxy, IDriftwellEventMediator& mediator,
                             const std::string& logCategory, const std::string& logPrefix,
                             std::uint64_t maximumFrameLength);
    ~DriftwellMessageReceiver() override;

    std::size_t GetBufferSize() const;

private:
    std::string GetPeerIdImpl() const override;
    bool IsStartedImpl() const override;
    bool IsStoppedImpl() const override;
    void StartImpl() override;
    void StopImpl() override;

    void ReadHeader();
    void OnHeader(const boost::system::error_code& error, std::size_t bytes);
    void OnBody(const boost::system::error_code& error, std::size_t bytes, std::size_t length);
    void Fail();

    const std::string m_peer;
    const boost::shared_ptr<IO::Channels::IManagedStreamChannel> m_stream;
    const IO::ActorQueueProxy& m_proxy;
    IDriftwellEventMediator& m_mediator;
    const std::string m_logCategory;
    const std::string m_logPrefix;
    const std::uint64_t m_maximumFrameLength;
    bool m_started;
    bool m_stopped;
    boost::shared_ptr<Utility::SimpleBuffer> m_buffer;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
