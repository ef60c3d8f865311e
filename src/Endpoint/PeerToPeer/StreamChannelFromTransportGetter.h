#pragma once

#include "Endpoint/PeerToPeer/IPeerToPeerTransport.h"
#include "IO/Channels/IStreamChannel.h"

#include <boost/function.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Turns a connected transport into its byte stream: the session makes it and hands it
// to the multiple-connection transport, which calls it with each inner transport that
// connects.
typedef boost::function<IO::Channels::IStreamChannelPtr(const IPeerToPeerTransportPtr&)>
    StreamChannelFromTransportGetter;

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
