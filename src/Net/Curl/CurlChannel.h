#pragma once

// The connection of a finished upgrade transfer, taken over from libcurl as a stream
// channel: a TCP channel over the socket that the I/O back end opened, the TLS stream
// channel on top when libcurl negotiated TLS, and the bytes already read past the
// upgrade reply delivered before anything read from the connection.
//
// Destruction order matters to libcurl: the TLS channel detaches its transport from
// the session first, then the transfer leaves the I/O back end, then libcurl's handle
// goes (closing libcurl's own descriptor of the socket), and our descriptor is closed
// last, by its last holder. Since libcurl's descriptor keeps the connection open until
// then, the TCP channel shuts the connection down on Close and resets it on Abort
// before it closes ours.

#include "IO/Channels/IStreamChannel.h"
#include "Net/Curl/CurlEasyAsioBackEndAssociation.h"
#include "Net/Curl/CurlForward.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Curl {

class CurlChannel : public IO::Channels::IStreamChannel
{
public:
    // After a successful transfer, on the I/O thread of its completion. Throws
    // std::runtime_error when libcurl kept no connection to take over.
    static boost::shared_ptr<CurlChannel> Create(const CurlEasyPtr& easy,
                                                 const CurlEasyAsioBackEndAssociationPtr& association);

    CurlChannel(const CurlEasyPtr& easy, const CurlEasyAsioBackEndAssociationPtr& association);
    ~CurlChannel() override;

    // Copies the over-read bytes that the transfer reports now (once the upgrade reply
    // has been read through this channel, the bytes its reader took past the reply);
    // they are delivered before anything read from the connection.
    void LoadOverread();

private:
    IO::io_service& GetIOServiceImpl() override;
    IStreamChannel& GetLowestLayerImpl() override;
    const IStreamChannel& GetLowestLayerImpl() const override;
    int GetLockLevelImpl() override;
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;

    // Destroyed in reverse order: the channel (TLS first), then the association, then
    // the easy handle.
    CurlEasyPtr m_easy;
    CurlEasyAsioBackEndAssociationPtr m_association;
    IO::Channels::IStreamChannelPtr m_channel;
    Utility::HierarchicalMutex m_mutex;
    std::string m_overread;
    std::size_t m_overreadOffset;
};

typedef boost::shared_ptr<CurlChannel> CurlChannelPtr;

} // namespace Curl
} // namespace Net
} // namespace Tavrin
