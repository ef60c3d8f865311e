// The TCP router under a stream channel user, with the n-th operation on the stream
// below failing, for every n up to the operations of a clean run: each ends with one
// handler call per operation started, comes to rest, and leaves nothing alive.

#include "Net/Stun/StunTcpTransportProtocolRouter.h"

#include "StunBindingBytes.h"
#include "StunFramingTestTransport.h"
#include "StunStreamFailureInjection.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;

namespace {

TEST(StunTcpRouterFailureInjection, EveryFailurePointEndsWithOneCallPerOperationAndNothingLeft)
{
    StreamFailureScript script;
    script.stun = StunBytes();
    script.input = StunFramingTestTransport::Frame(script.stun) + StunFramingTestTransport::Frame("hello") +
                   StunFramingTestTransport::Frame("world!!");
    script.first = "first write";
    script.second = "second write";
    script.makeTransport = [](const Tavrin::IO::Channels::IStreamChannelPtr& stream) -> IStunTransportProtocolPtr {
        return boost::make_shared<StunFramingTestTransport>(stream, TcpPeer("10.0.0.1", 5000),
                                                            TcpPeer("192.0.2.1", 3478));
    };
    ExpectEveryStreamFailurePointEndsCleanly(script, 5);
}

} // namespace
