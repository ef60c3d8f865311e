/*
 * Checks the facilities object that hands out shared services, the relay URI derived from the
 * channel URI, and the 16-byte message id. The tests share no state; each builds its own inputs.
 */
#include "Endpoint/Components/EndpointFacilities.h"

#include "Endpoint/Events/EndpointEventMediator.h"
#include "Endpoint/Wire/EndpointMessageId.h"
#include "Endpoint/Connection/EndpointPaths.h"
#include "Support/FakeRandomByteGenerator.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdint>

namespace Tavrin {
namespace Endpoint {
namespace {

TEST(EndpointFacilities, HandsOutCopiesOfWhatItWasGiven)
{
    boost::asio::io_service service;
    const boost::shared_ptr<IEndpointEventMediator> mediator = boost::make_shared<EndpointEventMediator>(service);
    const EndpointFacilities facilities(mediator, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // A baseline, so that the test need not know how many owners the facilities add.
    const long before = mediator.use_count();
    {
        const boost::shared_ptr<IEndpointEventMediator> copy = facilities.GetEventMediator();
        EXPECT_EQ(copy, mediator);
        EXPECT_EQ(mediator.use_count(), before + 1);
    }
    EXPECT_EQ(mediator.use_count(), before);
    EXPECT_FALSE(facilities.GetMessageHandlerRegistry());
    EXPECT_FALSE(facilities.GetHttpFileDownloadManager());
}

TEST(EndpointPaths, RelayUriKeepsHostPortAndSecurity)
{
    EXPECT_EQ(EdgeChannelPath(), "/tavrin/edge/channel");
    // Host, port 8443 and the secure flag carry over; the path is replaced and the query q=1
    // dropped.
    const Net::WebSocketUri relay =
        MakeEdgeRelayUri(Net::WebSocketUri("edge.example", EdgeChannelPath(), "q=1", 8443, true));
    EXPECT_EQ(relay.ToString(), "wss://edge.example:8443/tavrin/edge/relay");
    EXPECT_EQ(relay.GetQuery(), "");
}

TEST(EndpointMessageId, OrderTextAndGeneration)
{
    Testing::FakeRandomByteGenerator generator;
    const EndpointMessageId id = EndpointMessageId::Generate(generator);
    EXPECT_EQ(generator.requests, std::vector<std::size_t>{16});
    EXPECT_EQ(id.GetData()[15], 15);
    // Base64 turns 16 bytes into five groups of three and one byte over: 20 characters plus 4, the
    // last two of them padding.
    EXPECT_EQ(id.ToString().size(), 24u);
    EXPECT_EQ(id.ToString().substr(22), "==");

    // As signed chars 0x80 would be negative and sort before 0x7f; the order must compare unsigned
    // bytes.
    std::uint8_t low[16] = {0x7f};
    std::uint8_t high[16] = {0x80};
    const EndpointMessageId a(Utility::ConstBufferDescriptor(low, 16), 0, 16);
    const EndpointMessageId b(Utility::ConstBufferDescriptor(high, 16), 0, 16);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
    // With equal first bytes the last one decides, 0 against 1.
    high[0] = 0x7f;
    high[15] = 1;
    const EndpointMessageId c(Utility::ConstBufferDescriptor(high, 16), 0, 16);
    EXPECT_TRUE(a < c);
    // Sixteen bytes from offset 1 would end at 17, past the buffer; a length of 15 fits but is
    // refused.
    EXPECT_THROW(EndpointMessageId(Utility::ConstBufferDescriptor(low, 16), 1, 16), Utility::SerializationException);
    EXPECT_THROW(EndpointMessageId(Utility::ConstBufferDescriptor(low, 16), 0, 15), Utility::SerializationException);
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
