#pragma once

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace IO {
namespace Channels {
class IManagedStreamChannel;
}
} // namespace IO
namespace Net {
class HttpUri;
namespace Driftwell {

// Opens a byte stream to a named peer for a file.
class IDriftwellPeerConnector : private boost::noncopyable
{
public:
    typedef boost::function<void(const boost::system::error_code&,
                                 const boost::shared_ptr<IO::Channels::IManagedStreamChannel>&)>
        ConnectHandler;

    virtual ~IDriftwellPeerConnector() = default;

    // The handler is called once, never inline: zero and a stream to the peer, or an
    // error and an empty pointer (also when no attempt could be made).
    void AsyncConnect(const HttpUri& fileUri, const std::string& peer, const ConnectHandler& handler)
    {
        AsyncConnectImpl(fileUri, peer, ConnectHandler(handler));
    }

private:
    virtual void AsyncConnectImpl(const HttpUri& fileUri, const std::string& peer, const ConnectHandler& handler) = 0;
};

typedef boost::shared_ptr<IDriftwellPeerConnector> IDriftwellPeerConnectorPtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
