// The TURN-over-TCP transport under the TCP router and a stream channel user, as a
// UDP relay over a TCP control connection uses them, with the n-th operation on the
// stream below failing, for every n up to the operations of a clean run: STUN frames
// and padded ChannelData frames of lengths 5, 0 and 7 in, a STUN message and padded
// ChannelData out. Each run ends with one handler call per operation started, comes
// to rest, and leaves nothing alive.

#include "Net/Turn/StunTransportProtocolTurnTcpTls.h"

#include "Net/Stun/StunBindingBytes.h"
#include "Net/Stun/StunStreamFailureInjection.h"
#include "Net/Turn/TurnChannelData.h"
#include "Net/Turn/TurnTcpFramingDriver.h"

#include <gtest/gtest.h>

#include <string>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun::Testing;

namespace {

// A ChannelData frame of channel 0x4000 as the stream carries it, padded to 4 bytes.
std::string PaddedChannelData(const std::string& data)
{
    const std::string header{'\x40', '\x00', static_cast<char>(data.size() >> 8), static_cast<char>(data.size() & 0xFF)};
    return header + data + std::string(Turn::TurnChannelData::PaddingOf(data.size(), true), '\0');
}

TEST(TurnTcpFailureInjection, EveryFailurePointEndsWithOneCallPerOperationAndNothingLeft)
{
    StreamFailureScript script;
    script.stun = StunBytes();
    script.input = script.stun + PaddedChannelData("hello") + PaddedChannelData("") + script.stun +
                   PaddedChannelData("world!!");
    script.first = PaddedChannelData("first");
    script.second = PaddedChannelData("second write");
    script.makeTransport = [](const Tavrin::IO::Channels::IStreamChannelPtr& stream) -> Stun::IStunTransportProtocolPtr {
        return Turn::Testing::MakeFramingTransport(stream);
    };
    ExpectEveryStreamFailurePointEndsCleanly(script, 10);
}

} // namespace
