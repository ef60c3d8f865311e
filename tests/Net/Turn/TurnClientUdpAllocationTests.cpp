// A UDP allocation's datagrams: channel numbers and their refreshes, the bytes of
// ChannelData and Send indications on the wire, and which received ChannelData and
// Data indications reach the application.

#include "Net/Turn/Client/TurnClientUdpAllocation.h"

#include "TurnClientTestStack.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Turn/StunAttributeSerializerChannelNumber.h"
#include "Net/Turn/StunAttributeSerializerData.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"
#include "Net/Turn/TurnChannelData.h"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Turn;
using namespace Tavrin::Net::Turn::Testing;
using Stun::StunMessageMethod;

namespace {

const Stun::StunEndPoint Peer = UdpPeer("203.0.113.5", 7000);

std::uint16_t ChannelNumberOf(const Stun::IStunMessagePtr& request)
{
    // The serializer has no getter: the number is the first two value bytes.
    for (const auto& attribute : request->GetAttributeList())
        if (attribute.first == Stun::StunAttributeType::ChannelNumber)
        {
            const std::uint8_t* value = request->GetWireBytes().data + attribute.second + 4;
            return static_cast<std::uint16_t>(value[0] << 8 | value[1]);
        }
    return 0;
}


struct Received
{
    bool done = false;
    boost::system::error_code error;
    std::size_t bytes = 0;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64);
    Tavrin::Net::UdpEndPoint sender;
};

// Starts a receive on the route; the result fills in as it completes.
void StartReceive(TurnClientTestStack& s, Received& r)
{
    s.client->AsyncReceiveFrom(s.route, Tavrin::Utility::MutableBufferDescriptor(r.buffer.data(), r.buffer.size()),
                               r.sender, [&r](const boost::system::error_code& e, std::size_t n) {
                                   r.error = e;
                                   r.bytes = n;
                                   r.done = true;
                               });
}

class TurnUdpAllocationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        allocation = s.Allocate(600);
        ASSERT_TRUE(allocation);
    }

    // Outlives the stack: a receive still waiting ends with it.
    Received r;
    TurnClientTestStack s;
    Client::TurnClientUdpAllocationPtr allocation;
};

// Channel numbers start at 0x4000 and go up; the bind carries XOR-PEER-ADDRESS, then
// CHANNEL-NUMBER; a bound channel gives the peer's address a permission; a peer bound
// already sends nothing; a failed bind leaves the peer unbound and uses its number up.
TEST_F(TurnUdpAllocationTest, ChannelBindsTakeNumbersInTurnAndGrantThePermission)
{
    ASSERT_TRUE(s.Bind(Peer));
    const auto first = s.SentOf(StunMessageMethod::ChannelBind)[0];
    EXPECT_EQ(TurnTypesOf(first), (std::vector<Stun::StunAttributeType>{Stun::StunAttributeType::XorPeerAddress,
                                                                         Stun::StunAttributeType::ChannelNumber}));
    EXPECT_EQ(ChannelNumberOf(first), 0x4000);
    EXPECT_EQ(allocation->FindChannelNumber(Peer), 0x4000);
    EXPECT_TRUE(allocation->HasPermission(Peer.GetAddress()));

    s.client->ChannelBind(s.route, Peer);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::ChannelBind).size(), 1u);

    const auto other = UdpPeer("203.0.113.6", 7000);
    s.client->ChannelBind(s.route, other);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::ChannelBind, 2));
    EXPECT_EQ(ChannelNumberOf(s.SentOf(StunMessageMethod::ChannelBind)[1]), 0x4001);
    s.AnswerError(s.SentOf(StunMessageMethod::ChannelBind)[1], 400);
    RunBriefly(s.service);
    EXPECT_EQ(allocation->FindChannelNumber(other), 0);
    ASSERT_TRUE(s.Bind(other));
    EXPECT_EQ(ChannelNumberOf(s.SentOf(StunMessageMethod::ChannelBind)[2]), 0x4002);
    EXPECT_EQ(allocation->FindChannelNumber(other), 0x4002);
}

// After 16,384 binds every number is used: a further bind sends nothing, and sends to
// that peer stay Send indications.
TEST_F(TurnUdpAllocationTest, NoBindIsSentOnceEveryChannelNumberIsUsed)
{
    for (int i = 0; i < 16384; ++i)
        allocation->ChannelBind(UdpPeer("198.51.100.1", static_cast<std::uint16_t>(1000 + i)));
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::ChannelBind, 16384));
    EXPECT_EQ(ChannelNumberOf(s.SentOf(StunMessageMethod::ChannelBind).back()), 0x7FFF);
    allocation->ChannelBind(Peer);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::ChannelBind).size(), 16384u);
}

// A channel is refreshed with the same bind 540 s after each answer.
TEST_F(TurnUdpAllocationTest, ChannelIsRefreshedEvery540Seconds)
{
    s.At(10);
    ASSERT_TRUE(s.Bind(Peer));
    for (const double at : {550.0, 1090.0})
    {
        const std::size_t before = s.SentOf(StunMessageMethod::ChannelBind).size();
        s.At(at - 0.001);
        RunBriefly(s.service);
        ASSERT_EQ(s.SentOf(StunMessageMethod::ChannelBind).size(), before) << at;
        s.At(at);
        ASSERT_TRUE(s.WaitForSent(StunMessageMethod::ChannelBind, before + 1)) << at;
        const auto refresh = s.SentOf(StunMessageMethod::ChannelBind).back();
        EXPECT_EQ(ChannelNumberOf(refresh), 0x4000);
        s.AnswerSuccess(refresh);
        // The allocation's own refreshes, answered as they come.
        for (const auto& r : s.SentOf(StunMessageMethod::Refresh))
            s.AnswerRefresh(r, 600);
        RunBriefly(s.service);
    }
}

// Fault pinned down: the channel refresh went out again every 540 s whatever the
// server answered, so a channel the server had dropped still carried ChannelData that
// went nowhere. A refresh that times out now goes out again at once, and when the
// channel's 600 s end unanswered it is unbound: sends go as Send indications again.
TEST(TurnUdpAllocationChannels, RegressionChannelRefreshIgnoredItsAnswer)
{
    TurnClientTestStack s(false);
    const auto allocation = s.AllocateWithoutRttSample(600);
    ASSERT_TRUE(allocation);
    s.client->ChannelBind(s.route, Peer);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::ChannelBind, 1));
    ASSERT_TRUE(s.AnswerAfterRetransmission(StunMessageMethod::ChannelBind)); // bound at 0.5 s
    ASSERT_EQ(allocation->FindChannelNumber(Peer), 0x4000);
    // The permission the bind installed, and the allocation, are kept meanwhile.
    s.At(240.5);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::CreatePermission, 1));
    ASSERT_TRUE(s.AnswerAfterRetransmission(StunMessageMethod::CreatePermission));
    s.At(481);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::CreatePermission, 2));
    ASSERT_TRUE(s.AnswerAfterRetransmission(StunMessageMethod::CreatePermission));
    s.At(540);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Refresh, 1));
    ASSERT_TRUE(s.AnswerAfterRetransmission(StunMessageMethod::Refresh, 600)); // now 540.5 s

    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::ChannelBind, 2));
    for (const double step : {0.5, 1.5, 3.5, 7.5, 15.5, 31.5})
    {
        const std::size_t before = s.Sent().size();
        s.At(540.5 + step);
        ASSERT_TRUE(RunUntil(s.service, [&] { return s.Sent().size() > before; })) << step;
    }
    s.At(579.999);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::ChannelBind).size(), 2u);
    s.At(580);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::ChannelBind, 3));
    s.At(600.499);
    RunBriefly(s.service);
    EXPECT_EQ(allocation->FindChannelNumber(Peer), 0x4000);
    s.At(600.5);
    ASSERT_TRUE(RunUntil(s.service, [&] { return allocation->FindChannelNumber(Peer) == 0; }));
    const std::size_t written = s.manager->written.size();
    const auto sent = s.SendTo({1, 2, 3, 4, 5}, Peer);
    EXPECT_FALSE(sent.error) << sent.error.message();
    EXPECT_EQ(s.manager->written.size(), written);
    EXPECT_TRUE(s.WaitForSent(StunMessageMethod::Send, 1, Stun::StunMessageClass::Indication));
}

// An error answer to a channel refresh unbinds the channel at once.
TEST_F(TurnUdpAllocationTest, ErrorAnswerToAChannelRefreshUnbindsIt)
{
    ASSERT_TRUE(s.Bind(Peer));
    s.At(540);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::ChannelBind, 2));
    s.AnswerError(s.SentOf(StunMessageMethod::ChannelBind)[1], 400);
    ASSERT_TRUE(RunUntil(s.service, [&] { return allocation->FindChannelNumber(Peer) == 0; }));
}

struct ChannelDataSendCase
{
    std::size_t payload;
    std::size_t written; // 0: nothing goes out
    std::size_t reported;
    Stun::StunFailureCode error;
};

class TurnChannelDataSend : public TurnUdpAllocationTest, public ::testing::WithParamInterface<ChannelDataSendCase>
{
};

// Up to 60,000 bytes go whole, as 4 + n bytes of ChannelData.
TEST_P(TurnChannelDataSend, ChannelDataIsTheHeaderAndThePayload)
{
    ASSERT_TRUE(s.Bind(Peer));
    std::vector<std::uint8_t> payload(GetParam().payload);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    const auto sent = s.SendTo(payload, Peer);
    ASSERT_TRUE(sent.done);
    if (GetParam().error == Stun::StunFailureCode::Ok)
        EXPECT_FALSE(sent.error) << sent.error.message();
    else
        EXPECT_EQ(sent.error, make_error_code(GetParam().error));
    EXPECT_EQ(sent.bytes, GetParam().reported);
    if (GetParam().written == 0)
    {
        EXPECT_TRUE(s.manager->written.empty());
        EXPECT_TRUE(s.SentOf(StunMessageMethod::Send, Stun::StunMessageClass::Indication).empty());
        return;
    }
    ASSERT_EQ(s.manager->written.size(), 1u);
    const auto& bytes = s.manager->written[0];
    ASSERT_EQ(bytes.size(), GetParam().written);
    EXPECT_EQ(bytes[0], 0x40);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(static_cast<std::size_t>(bytes[2] << 8 | bytes[3]), payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), bytes.begin() + 4));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TurnChannelDataSend,
    ::testing::Values(ChannelDataSendCase{5, 9, 5, Stun::StunFailureCode::Ok},
                      ChannelDataSendCase{0, 4, 0, Stun::StunFailureCode::Ok},
                      ChannelDataSendCase{60000, 60004, 60000, Stun::StunFailureCode::Ok}));

// Fault pinned down: a datagram of more than 60,000 bytes was cut to 60,000 and
// reported as sent, so the peer got a datagram that was not the one sent. It is now
// refused with MessageTooLarge, posted, and nothing goes out, on a channel or not.
TEST_F(TurnUdpAllocationTest, RegressionOversizedDatagramWasCutAndReportedSent)
{
    ASSERT_TRUE(s.Bind(Peer));
    const auto other = UdpPeer("203.0.113.5", 7001); // permitted, no channel
    for (const auto& peer : {Peer, other})
    {
        const auto sent = s.SendTo(std::vector<std::uint8_t>(60001, 1), peer);
        ASSERT_TRUE(sent.done);
        EXPECT_EQ(sent.error, make_error_code(Stun::StunFailureCode::MessageTooLarge));
        EXPECT_EQ(sent.bytes, 0u);
    }
    RunBriefly(s.service);
    EXPECT_TRUE(s.manager->written.empty());
    EXPECT_TRUE(s.SentOf(StunMessageMethod::Send, Stun::StunMessageClass::Indication).empty());
}

// Without a channel a permitted peer gets a Send indication (XOR-PEER-ADDRESS with the
// peer's port, then DATA), reported at once; a peer without permission gets nothing.
TEST_F(TurnUdpAllocationTest, SendIndicationForAPermittedPeerWithoutAChannel)
{
    const auto refused = s.SendTo({1, 2, 3}, Peer);
    EXPECT_EQ(refused.error, make_error_code(Stun::StunFailureCode::NotAuthorized));
    EXPECT_EQ(refused.bytes, 0u);
    EXPECT_TRUE(s.SentOf(StunMessageMethod::Send, Stun::StunMessageClass::Indication).empty());

    ASSERT_TRUE(s.Permit({Peer.GetAddress()}));
    const auto sent = s.SendTo({1, 2, 3}, Peer);
    EXPECT_FALSE(sent.error);
    EXPECT_EQ(sent.bytes, 3u);
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Send, 1, Stun::StunMessageClass::Indication));
    const auto indication = s.SentOf(StunMessageMethod::Send, Stun::StunMessageClass::Indication)[0];
    EXPECT_EQ(TurnTypesOf(indication), (std::vector<Stun::StunAttributeType>{Stun::StunAttributeType::XorPeerAddress,
                                                                             Stun::StunAttributeType::Data}));
    StunAttributeSerializerXorPeerAddress& peer = *StunAttributeSerializerXorPeerAddress::Instance();
    ASSERT_TRUE(indication->GetAttribute(peer));
    EXPECT_EQ(peer.GetIPEndPoint(), Peer.ToIPEndPoint());
    StunAttributeSerializerData& data = *StunAttributeSerializerData::Instance();
    ASSERT_TRUE(indication->GetAttribute(data));
    ASSERT_EQ(data.GetSerializedSize(), 3u);
    EXPECT_EQ(data.GetBuffer().data[data.GetOffset() + 2], 3);
    EXPECT_TRUE(s.manager->written.empty());
}

// After RemoveChannelBinding the peer gets Send indications again and ChannelData
// with the old number is dropped.
TEST_F(TurnUdpAllocationTest, RemovedChannelFallsBackToSendIndications)
{
    ASSERT_TRUE(s.Bind(Peer));
    s.client->RemoveChannelBinding(s.route, Peer);
    EXPECT_EQ(allocation->FindChannelNumber(Peer), 0);
    EXPECT_FALSE(s.SendTo({1}, Peer).error);
    EXPECT_TRUE(s.manager->written.empty());
    EXPECT_TRUE(s.WaitForSent(StunMessageMethod::Send, 1, Stun::StunMessageClass::Indication));
    StartReceive(s, r);
    ASSERT_TRUE(s.manager->Deliver({0x40, 0x00, 0x00, 0x01, 9, 0, 0, 0}));
    RunBriefly(s.service);
    EXPECT_FALSE(r.done);
}

struct ChannelDataReceiveCase
{
    const char* name;
    std::vector<std::uint8_t> datagram;
    bool delivered;
};

class TurnChannelDataReceive : public TurnUdpAllocationTest,
                               public ::testing::WithParamInterface<ChannelDataReceiveCase>
{
};

// Received ChannelData reaches the application when its number is bound and it
// holds the bytes its length announces; padding after them is not data.
TEST_P(TurnChannelDataReceive, OnlyWholeChannelDataOfABoundNumberIsDelivered)
{
    ASSERT_TRUE(s.Bind(Peer));
    StartReceive(s, r);
    RunBriefly(s.service);
    ASSERT_TRUE(s.manager->Deliver(GetParam().datagram));
    // The next read is made in every case.
    ASSERT_TRUE(RunUntil(s.service, [&] { return !s.manager->reads.empty(); }));
    RunBriefly(s.service);
    ASSERT_EQ(r.done, GetParam().delivered);
    if (!GetParam().delivered)
        return;
    EXPECT_FALSE(r.error);
    ASSERT_EQ(r.bytes, 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(r.buffer.begin(), r.buffer.begin() + 5),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Stun::StunEndPoint(r.sender), Peer);
}

std::vector<std::uint8_t> Claiming100With50()
{
    std::vector<std::uint8_t> d = {0x40, 0x00, 0x00, 100};
    d.resize(54, 7);
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, TurnChannelDataReceive,
    ::testing::Values(ChannelDataReceiveCase{"ThreeBytes", {0x40, 0x00, 0x00}, false},
                      ChannelDataReceiveCase{"UnboundNumber", {0x40, 0x01, 0x00, 0x01, 9}, false},
                      ChannelDataReceiveCase{"ShortOfItsLength", Claiming100With50(), false},
                      ChannelDataReceiveCase{"FiveBytesAndPadding", {0x40, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5, 0, 0, 0}, true},
                      ChannelDataReceiveCase{"FiveBytes", {0x40, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5}, true}),
    [](const ::testing::TestParamInfo<ChannelDataReceiveCase>& info) { return info.param.name; });

// A Data indication on the allocation's transport: {XOR-PEER-ADDRESS, DATA}.
Stun::IStunMessagePtr DataIndication(const IPEndPoint& from, const std::vector<std::uint8_t>& bytes, bool withData)
{
    const auto indication = Stun::CreateStunMessage(Stun::StunMessageClass::Indication, StunMessageMethod::Data);
    StunAttributeSerializerXorPeerAddress& peer = *StunAttributeSerializerXorPeerAddress::Instance();
    peer.SetIPEndPoint(from);
    indication->AddAttribute(peer);
    if (withData)
    {
        StunAttributeSerializerData& data = *StunAttributeSerializerData::Instance();
        data.SetValue(Tavrin::Utility::MutableBufferDescriptor(const_cast<std::uint8_t*>(bytes.data()), bytes.size()),
                      0, bytes.size());
        indication->AddAttribute(data);
    }
    return indication;
}

// Data indications from a permitted address reach the application whatever their
// port; one from another address, one of the other family and one without DATA do
// not.
TEST_F(TurnUdpAllocationTest, DataIndicationsFromPermittedAddressesOnly)
{
    ASSERT_TRUE(s.Permit({Peer.GetAddress()}));
    const auto ip = [](const char* a, std::uint16_t port) { return IPEndPoint(boost::asio::ip::make_address(a), port); };
    for (const auto& dropped : {DataIndication(ip("203.0.113.6", 7000), {1, 2}, true),
                                DataIndication(ip("2001:db8::5", 7000), {1, 2}, true),
                                DataIndication(ip("203.0.113.5", 7000), {1, 2}, false)})
        s.client->OnDataIndication(s.route, dropped);
    StartReceive(s, r);
    RunBriefly(s.service);
    EXPECT_FALSE(r.done);
    s.client->OnDataIndication(s.route, DataIndication(ip("203.0.113.5", 9999), {4, 5, 6}, true));
    ASSERT_TRUE(RunUntil(s.service, [&] { return r.done; }));
    EXPECT_EQ(r.bytes, 3u);
    EXPECT_EQ(r.buffer[2], 6);
    EXPECT_EQ(Stun::StunEndPoint(r.sender), UdpPeer("203.0.113.5", 9999));
}

// A UDP allocation reached over a TCP route: its ChannelData travels on the route's
// application-data byte stream. The TURN-over-TCP transport below has consumed each
// frame's padding already and passes up the header and the data alone.
class TurnUdpAllocationOverStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        allocation = s.Allocate(600);
        ASSERT_TRUE(allocation);
        ASSERT_TRUE(s.Bind(Peer));
    }

    // Outlive the stack: a receive still waiting ends with it.
    Received waiting;
    Received later;
    TurnClientTestStack s{true, Stun::StunProtocolType::Tcp};
    Client::TurnClientUdpAllocationPtr allocation;
};

std::vector<std::uint8_t> Frame(std::uint16_t number, const std::vector<std::uint8_t>& data, bool padded)
{
    std::vector<std::uint8_t> frame(TurnChannelData::HeaderSize);
    TurnChannelData::WriteHeader(frame.data(), number, static_cast<std::uint16_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.resize(frame.size() + TurnChannelData::PaddingOf(data.size(), padded), 0);
    return frame;
}

// Frames of every length modulo 4 arrive whole and in order, whatever the chunks the
// stream hands them over in.
TEST_F(TurnUdpAllocationOverStream, FramesOfAnyLengthArriveWholeInEveryChunkSize)
{
    const std::vector<std::vector<std::uint8_t>> payloads = {
        {1}, {1, 2}, {1, 2, 3}, {1, 2, 3, 4, 5}, {}, {9, 8, 7, 6}, {1, 2, 3, 4, 5, 6, 7}};
    std::vector<std::uint8_t> stream;
    for (const auto& payload : payloads)
    {
        const auto frame = Frame(0x4000, payload, false);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk)
    {
        for (std::size_t at = 0; at < stream.size(); at += chunk)
            s.manager->DeliverStream(std::vector<std::uint8_t>(
                stream.begin() + static_cast<std::ptrdiff_t>(at),
                stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + chunk))));
        for (const auto& payload : payloads)
        {
            Received r;
            StartReceive(s, r);
            ASSERT_TRUE(RunUntil(s.service, [&] { return r.done; })) << chunk << " " << payload.size();
            EXPECT_FALSE(r.error) << r.error.message();
            ASSERT_EQ(r.bytes, payload.size()) << chunk;
            EXPECT_EQ(std::vector<std::uint8_t>(r.buffer.begin(), r.buffer.begin() + static_cast<std::ptrdiff_t>(r.bytes)),
                      payload);
            EXPECT_EQ(Stun::StunEndPoint(r.sender), Peer);
        }
    }
}

// Datagrams sent on a channel over the stream go out padded.
TEST_F(TurnUdpAllocationOverStream, ChannelDataIsPaddedOnTheStream)
{
    for (const std::vector<std::uint8_t>& payload :
         {std::vector<std::uint8_t>{1, 2, 3, 4, 5}, std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3, 4}})
    {
        s.manager->streamWritten.clear();
        const auto sent = s.SendTo(payload, Peer);
        ASSERT_FALSE(sent.error) << sent.error.message();
        EXPECT_EQ(sent.bytes, payload.size());
        EXPECT_EQ(s.manager->streamWritten, Frame(0x4000, payload, true));
    }
}

struct ReadFailureCase
{
    const char* name;
    boost::system::error_code error;
    // Reads started again at once, and by the end of the pause.
    std::size_t atOnce;
    std::size_t byThePause;
    // The loop has ended: a receive that waits, and every later one, hears it.
    bool ended;
};

class TurnUdpAllocationReadFailure : public TurnUdpAllocationTest,
                                     public ::testing::WithParamInterface<ReadFailureCase>
{
};

// Fault pinned down: the datagram read loop started its next read at once after any
// error, a hot loop on the I/O thread while the error repeats at once (another
// user's read parked on the key, the manager's record gone, the transport's stored
// error). A cancelled read reads again at once (its place may have been freed for
// this one); a refusal while another read is parked asks again after the pause;
// any other error ends the loop and the receivers hear TransportBroken.
TEST_P(TurnUdpAllocationReadFailure, RegressionFailedDatagramReadWasRestartedAtOnce)
{
    StartReceive(s, r);
    RunBriefly(s.service);
    ASSERT_EQ(s.manager->reads.size(), 1u);
    const std::size_t before = s.manager->readsStarted;
    ASSERT_TRUE(s.manager->Fail(GetParam().error));
    RunBriefly(s.service);
    EXPECT_EQ(s.manager->readsStarted - before, GetParam().atOnce) << "at once";
    s.clock.Advance(Client::TurnClientUdpAllocation::ReceiveRetryPause - boost::chrono::milliseconds(1));
    RunBriefly(s.service);
    EXPECT_EQ(s.manager->readsStarted - before, GetParam().atOnce) << "before the pause";
    s.clock.Advance(boost::chrono::milliseconds(1));
    RunUntil(s.service, [&] { return s.manager->readsStarted - before == GetParam().byThePause; });
    RunBriefly(s.service);
    EXPECT_EQ(s.manager->readsStarted - before, GetParam().byThePause) << "after the pause";
    if (!GetParam().ended)
    {
        EXPECT_FALSE(r.done);
        ASSERT_TRUE(s.Bind(Peer));
        ASSERT_TRUE(s.manager->Deliver({0x40, 0x00, 0x00, 0x01, 9, 0, 0, 0}));
        ASSERT_TRUE(RunUntil(s.service, [&] { return r.done; }));
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.bytes, 1u);
        return;
    }
    const auto broken = make_error_code(Stun::StunFailureCode::TransportBroken);
    ASSERT_TRUE(RunUntil(s.service, [&] { return r.done; }));
    EXPECT_EQ(r.error, broken);
    Received later;
    StartReceive(s, later);
    ASSERT_TRUE(RunUntil(s.service, [&] { return later.done; }));
    EXPECT_EQ(later.error, broken);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TurnUdpAllocationReadFailure,
    ::testing::Values(
        ReadFailureCase{"OperationAborted", boost::asio::error::operation_aborted, 1, 1, false},
        ReadFailureCase{"AlreadyStarted", boost::asio::error::already_started, 0, 1, false},
        ReadFailureCase{"NoTransport", make_error_code(Stun::StunFailureCode::NoTransport), 0, 0, true},
        ReadFailureCase{"TransportBroken", make_error_code(Stun::StunFailureCode::TransportBroken), 0, 0, true}),
    [](const ::testing::TestParamInfo<ReadFailureCase>& info) { return info.param.name; });

struct StreamEndCase
{
    const char* name;
    std::vector<std::uint8_t> bytes;
};

class TurnUdpAllocationStreamEnd : public TurnUdpAllocationOverStream,
                                   public ::testing::WithParamInterface<StreamEndCase>
{
};

// Fault pinned down: when the stream ended (closed by the server, cut inside a frame,
// or out of step at a header that names no channel: a frame the transport below
// never passes up) the receive loop stopped without
// a word and a waiting receive waited for good. The waiting receive, and every later
// one, now completes with TransportBroken.
TEST_P(TurnUdpAllocationStreamEnd, RegressionStreamReceiveLoopEndedSilently)
{
    StartReceive(s, waiting);
    RunBriefly(s.service);
    s.manager->DeliverStream(GetParam().bytes);
    if (GetParam().bytes.empty() || GetParam().bytes[0] != 0x3F)
        s.manager->EndStream();
    ASSERT_TRUE(RunUntil(s.service, [&] { return waiting.done; }));
    const auto broken = make_error_code(Stun::StunFailureCode::TransportBroken);
    EXPECT_EQ(waiting.error, broken);
    EXPECT_EQ(waiting.bytes, 0u);
    StartReceive(s, later);
    ASSERT_TRUE(RunUntil(s.service, [&] { return later.done; }));
    EXPECT_EQ(later.error, broken);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TurnUdpAllocationStreamEnd,
    ::testing::Values(StreamEndCase{"ClosedBetweenFrames", {}}, StreamEndCase{"CutInTheHeader", {0x40, 0x00}},
                      StreamEndCase{"CutInTheData", {0x40, 0x00, 0x00, 0x05, 1, 2}},
                      StreamEndCase{"NoChannelNumber", {0x3F, 0xFF, 0x00, 0x01, 1, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<StreamEndCase>& info) { return info.param.name; });

} // namespace
