// The block requester on the manual clock, over peers that write down what they are
// asked to send.
#include "Net/Driftwell/DriftwellBlockRequester.h"

#include "DriftwellWireFixture.h"
#include "FakeDriftwellPeers.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

// Far longer than any test here takes in real time, so a time-out comes only when a test moves the
// manual clock that far.
const Chrono::steady_clock::duration Timeout = boost::chrono::seconds(30);

// The members the requester is given by address, such as timers, info and peers, are declared
// before it, so they are built first and outlive it. Keep that order when adding members.
struct RequesterFixture : WireFixture
{
    // 100 bytes in pieces of 40 make three pieces of 40, 40 and 20 bytes. The buffer holds one
    // full piece of dots, so any byte written to the wrong place shows up.
    RequesterFixture()
        : info(100, 40, 0, Utility::ConstBufferDescriptor())
        , a(peers.Connect("a"))
        , b(peers.Connect("b"))
        , buffer(boost::make_shared<Utility::SimpleBuffer>(std::string(40, '.')))
        , requester(Net::Driftwell::DriftwellBlockRequester::Create(service, &timers, &proxy, &info, &peers,
                                                                   "Tavrin.Net.Driftwell",
                                                                   "[DriftwellBlockRequester file.bin] "))
    {
    }

    // The request's outcomes go to outcomes[name], as errno names.
    void Request(const std::string& name, const std::string& peer, std::size_t piece, std::uint64_t offset,
                 std::uint64_t length, std::uint64_t bufferOffset = 0)
    {
        // The handler captures the fixture itself, so the fixture has to stay alive as long as a
        // handler may still run.
        requester->RequestBlock(peer, piece, offset, length, buffer, bufferOffset, Timeout,
                                [this, name](const boost::system::error_code& error) {
                                    outcomes.push_back(name + " " + Name(error));
                                });
    }

    static std::string Name(const boost::system::error_code& error)
    {
        if (!error)
            return "ok";
        // The codes below are errno values, which mean the same only in the generic category. An
        // error from another category fails the test even if its number matches.
        EXPECT_EQ(error.category(), boost::system::generic_category());
        switch (error.value())
        {
        case ETIMEDOUT: return "ETIMEDOUT";
        case ECANCELED: return "ECANCELED";
        case EBUSY: return "EBUSY";
        case ECONNRESET: return "ECONNRESET";
        default: return error.message();
        }
    }

    void Block(const std::string& peer, std::size_t piece, std::uint64_t offset, const std::string& data)
    {
        // The length reported is that of data, so a shorter string makes a different key. Callers
        // pass temporary strings, so the requester can't count on the bytes once the call is over.
        requester->BlockReceived(peer, piece, offset, data.size(),
                                 Utility::ConstBufferDescriptor(data.data(), data.size()));
    }

    // The 40 has to match the buffer size set in the constructor.
    std::string BufferText() const { return std::string(reinterpret_cast<const char*>(buffer->GetData()), 40); }

    ManualClock clock;
    IO::ManagedTimerFactory timers;
    Net::Driftwell::DriftwellPieceInfo info;
    FakeDriftwellPeerManager peers;
    const boost::shared_ptr<FakeDriftwellProtocol> a;
    const boost::shared_ptr<FakeDriftwellProtocol> b;
    const boost::shared_ptr<Utility::SimpleBuffer> buffer;
    const boost::shared_ptr<Net::Driftwell::DriftwellBlockRequester> requester;
    std::vector<std::string> outcomes;
};

TEST(DriftwellBlockRequester, ABlockFillsTheBufferAtItsOffsetInALaterWorkItem)
{
    RequesterFixture f;
    // The block's place in the piece (8) and its place in the buffer (10) differ on purpose, so
    // that mixing them up is noticed.
    f.Request("r", "a", 1, 8, 5, 10);
    EXPECT_EQ(f.a->sent, (std::vector<std::string>{"want 1 8 5"}));
    EXPECT_TRUE(f.requester->IsBlockRequested("a", 1, 8, 5));
    f.Block("a", 1, 8, "hello");
    EXPECT_TRUE(f.outcomes.empty());
    // The request leaves the table as soon as the block arrives, although its handler hasn't run
    // yet.
    EXPECT_FALSE(f.requester->IsBlockRequested("a", 1, 8, 5));
    f.RunAll();
    EXPECT_EQ(f.outcomes, (std::vector<std::string>{"r ok"}));
    // Ten untouched dots, five bytes at buffer offset 10, then 40 - 15 = 25 dots.
    EXPECT_EQ(f.BufferText(), ".........." "hello" + std::string(25, '.'));
    // A second copy, and blocks that differ in any part of the key, are ignored.
    f.Request("s", "a", 1, 8, 5);
    // Against the outstanding (a, 1, 8, 5), the four blocks differ in turn in peer, piece, offset
    // (9) and length (4).
    for (const auto& other : {std::make_tuple("b", 1, 8, "hello"), std::make_tuple("a", 2, 8, "hello"),
                              std::make_tuple("a", 1, 9, "hello"), std::make_tuple("a", 1, 8, "hell")})
        f.Block(std::get<0>(other), std::get<1>(other), std::get<2>(other), std::get<3>(other));
    f.RunAll();
    EXPECT_EQ(f.outcomes.size(), 1u);
    EXPECT_TRUE(f.requester->IsBlockRequested("a", 1, 8, 5));
}

// The time-out fires at exactly its time, not a millisecond before; no CancelBlock
// goes out and a Block after it is ignored.
TEST(DriftwellBlockRequester, ARequestTimesOutAtExactlyItsTimeOut)
{
    RequesterFixture f;
    f.Request("r", "a", 0, 0, 5);
    f.clock.Advance(Timeout - boost::chrono::milliseconds(1));
    // A time-out that must not happen gives no signal to wait for, so the service simply runs for
    // a while.
    RunAWhile(f.service);
    EXPECT_TRUE(f.outcomes.empty());
    f.clock.Advance(boost::chrono::milliseconds(1));
    // The clock now stands at exactly 30 seconds after the request, which has to be enough.
    RunUntil(f.service, [&] { return !f.outcomes.empty(); });
    EXPECT_EQ(f.outcomes, (std::vector<std::string>{"r ETIMEDOUT"}));
    EXPECT_EQ(f.a->sent, (std::vector<std::string>{"want 0 0 5"}));
    f.Block("a", 0, 0, "hello");
    f.RunAll();
    EXPECT_EQ(f.outcomes.size(), 1u);
    EXPECT_EQ(f.BufferText(), std::string(40, '.'));
}

TEST(DriftwellBlockRequester, CancelSendsOnlyWhileOutstanding)
{
    RequesterFixture f;
    f.Request("r", "a", 0, 0, 5);
    // The first call takes the request out of the table and sends the cancel. The second finds
    // nothing and sends nothing, which is why a single "cancel 0 0 5" is expected.
    f.requester->CancelBlock("a", 0, 0, 5);
    f.requester->CancelBlock("a", 0, 0, 5);
    EXPECT_TRUE(f.outcomes.empty());
    f.RunAll();
    EXPECT_EQ(f.outcomes, (std::vector<std::string>{"r ECANCELED"}));
    EXPECT_EQ(f.a->sent, (std::vector<std::string>{"want 0 0 5", "cancel 0 0 5"}));
    // Its timer went with it.
    f.clock.Advance(Timeout);
    RunAWhile(f.service);
    EXPECT_EQ(f.outcomes.size(), 1u);
    // A request that completed: nothing more is sent.
    f.Request("s", "a", 0, 5, 5);
    f.Block("a", 0, 5, "world");
    // The block has already ended this request, so the cancel neither reaches the peer nor turns
    // the pending "ok" into ECANCELED.
    f.requester->CancelBlock("a", 0, 5, 5);
    f.RunAll();
    EXPECT_EQ(f.outcomes, (std::vector<std::string>{"r ECANCELED", "s ok"}));
    EXPECT_EQ(f.a->sent.back(), "want 0 5 5");
}

// Keys sort by piece, then offset, then length, whatever the order of the requests: (1,0,4),
// (1,0,5), (1,5,5), (2,0,5) for peer a. Both endings follow the same path and differ only in the
// code the handlers hear.
TEST(DriftwellBlockRequester, AChokeOrAFailureEndsThatPeersRequestsInKeyOrder)
{
    for (const bool choke : {true, false})
    {
        RequesterFixture f;
        f.Request("a2", "a", 2, 0, 5);
        f.Request("a1b", "a", 1, 5, 5);
        f.Request("a1a", "a", 1, 0, 5);
        f.Request("a1c", "a", 1, 0, 4);
        f.Request("b1", "b", 1, 0, 5);
        if (choke)
            f.requester->PeerChoked("a");
        else
            f.requester->PeerFailed("a");
        EXPECT_TRUE(f.outcomes.empty());
        f.RunAll();
        const std::string code = choke ? " EBUSY" : " ECONNRESET";
        EXPECT_EQ(f.outcomes, (std::vector<std::string>{"a1c" + code, "a1a" + code, "a1b" + code, "a2" + code}));
        // These are the four wants alone: neither ending sends a cancel to the peer.
        EXPECT_EQ(f.a->sent.size(), 4u);
        EXPECT_TRUE(f.requester->IsBlockRequested("b", 1, 0, 5));
        EXPECT_EQ(f.requester->GetOutstandingCount(), 1u);
        // Late blocks of the failed requests find nothing.
        f.Block("a", 1, 0, "hello");
        f.clock.Advance(Timeout);
        // The fifth outcome is that of b, whose request kept its own timer through the ending of
        // a's requests.
        RunUntil(f.service, [&] { return f.outcomes.size() == 5; });
        EXPECT_EQ(f.outcomes.back(), "b1 ETIMEDOUT");
    }
}

// Left open before; decided: a second request of an outstanding key sends nothing and
// its own handler hears ECANCELED; the first request stays as it was.
TEST(DriftwellBlockRequester, ASecondRequestOfAnOutstandingKeyIsCancelledAlone)
{
    RequesterFixture f;
    f.Request("first", "a", 0, 0, 5);
    // The buffer offset of 20 isn't part of the key, so this still counts as the same request. It
    // also shows whose destination is used: the bytes land at 0, the first request's offset.
    f.Request("second", "a", 0, 0, 5, 20);
    EXPECT_TRUE(f.outcomes.empty());
    f.RunAll();
    EXPECT_EQ(f.outcomes, (std::vector<std::string>{"second ECANCELED"}));
    EXPECT_EQ(f.a->sent, (std::vector<std::string>{"want 0 0 5"}));
    f.Block("a", 0, 0, "hello");
    f.RunAll();
    EXPECT_EQ(f.outcomes.back(), "first ok");
    EXPECT_EQ(f.BufferText(), "hello" + std::string(35, '.'));
}

TEST(DriftwellBlockRequester, NoHandlerRunsOnceTheRequesterIsGone)
{
    RequesterFixture f;
    f.Request("r", "a", 0, 0, 5);
    f.Request("s", "a", 0, 5, 5);
    // This leaves one request of each kind: r is answered with its handler still queued, while s
    // still waits for its block or its timer. Neither may report once the requester is destroyed.
    f.Block("a", 0, 0, "hello");
    boost::shared_ptr<Net::Driftwell::DriftwellBlockRequester> requester = f.requester;
    const_cast<boost::shared_ptr<Net::Driftwell::DriftwellBlockRequester>&>(f.requester).reset();
    requester.reset();
    f.clock.Advance(Timeout);
    RunAWhile(f.service);
    f.RunAll();
    EXPECT_TRUE(f.outcomes.empty());
}

TEST(DriftwellBlockRequester, AnswersThePieceGeometryAndThePeerTable)
{
    RequesterFixture f;
    // 100 bytes in pieces of 40 round up to three pieces, and the last holds the remaining 100 -
    // 80 = 20 bytes.
    EXPECT_EQ(f.requester->GetPieceCount(), 3u);
    EXPECT_EQ(f.requester->GetPieceLength(0), 40u);
    EXPECT_EQ(f.requester->GetPieceLength(2), 20u);
    EXPECT_TRUE(f.requester->HasPeer("a"));
    EXPECT_FALSE(f.requester->HasPeer("c"));
}

} // namespace
} // namespace Testing
} // namespace Tavrin
