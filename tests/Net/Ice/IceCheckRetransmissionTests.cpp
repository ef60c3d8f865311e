#include "Net/Ice/IceCheckList.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/IceCandidateManagerUdp.h"
#include "Net/Ice/IceCandidatePair.h"
#include "Net/Ice/IceCredentialsManager.h"
#include "Net/Ice/IceStunStacks.h"
#include "Net/Ice/IceTestContext.h"
#include "Net/Ice/PlainBindingRequestFactory.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace {

using namespace Testing;
using boost::chrono::milliseconds;

struct TimedCheckHandler : IIceCheckHandler
{
    explicit TimedCheckHandler(Chrono::steady_clock::time_point start) : start(start) {}
    void Record(const std::string& what)
    {
        calls.push_back(what + " " +
                        std::to_string(boost::chrono::duration_cast<milliseconds>(IO::RuntimeClock::now() - start).count()));
    }
    void OnCheckSucceeded(const IIceCheckPtr&, const Stun::StunTransportId&, const Stun::IStunMessagePtr&,
                          const Stun::StunTransportId&, const Stun::IStunMessagePtr&) override
    {
        Record("Succeeded");
    }
    void OnCheckErrorResponse(const IIceCheckPtr&, const Stun::StunTransportId&, const Stun::IStunMessagePtr&,
                              const Stun::StunTransportId&, const Stun::IStunMessagePtr&) override
    {
        Record("ErrorResponse");
    }
    void OnCheckFailed(const IIceCheckPtr&) override { Record("Failed"); }
    void OnTransportFailure(const Stun::StunTransportId&, Stun::StunFailureCode code) override
    {
        Record(code == Stun::StunFailureCode::TimedOut ? "TimedOut" : "TransportFailure");
    }
    Chrono::steady_clock::time_point start;
    std::vector<std::string> calls;
};

// The check list paces the retransmissions of a UDP check, and the agent's STUN
// client (whose UDP requests have no timer of their own) counts them: with the
// default of seven transmissions, the seventh step ends the transaction.
TEST(IceCheckRetransmission, UnansweredUdpCheckIsSentSevenTimesAndFailsAt9600ms)
{
    IceTestContext ice;
    const auto credentials = boost::make_shared<IceCredentialsManager>("ABCD", "localpasswordof24chars01");
    credentials->SetRemoteCredentials("WXYZ", "remotepasswordof24chars0");
    IceClientStack stack(ice.service, credentials);
    const Chrono::steady_clock::time_point start = IO::RuntimeClock::now();
    const auto handler = boost::make_shared<TimedCheckHandler>(start);
    ice.context->StunClient = stack.client;
    ice.context->CheckHandler = handler;
    ice.context->BindingRequestFactory = boost::make_shared<PlainBindingRequestFactory>();
    const IIceCandidatePairPtr pair = boost::make_shared<IceCandidatePair>(
        UdpHost("192.0.2.1", 5000, 100, boost::make_shared<IceCandidateManagerUdp>()),
        RemoteUdp("198.51.100.1", 6000, 100), 100, IceAgentRole::Controlling);
    const auto list = boost::make_shared<IceCheckList>(ice.context, std::vector<IIceCandidatePairPtr>{pair},
                                                       ice.context->LogPrefix);
    list->StartChecks();
    std::vector<int> sent;
    // Pacing ticks every 10 ms, as the agent's timer gives them.
    for (int t = 0; t <= 10000 && handler->calls.empty(); t += 10)
    {
        ice.clock.Set(start + milliseconds(t));
        list->SendNextCheck();
        for (int i = 0; i < 10; ++i)
        {
            ice.service.restart();
            if (ice.service.poll() == 0)
                break;
        }
        for (const auto& message : stack.protocol->Take())
        {
            EXPECT_EQ(message.first, pair->GetTransportId());
            sent.push_back(t);
        }
    }
    EXPECT_EQ(sent, (std::vector<int>{0, 100, 300, 600, 1200, 2400, 4800}));
    EXPECT_EQ(handler->calls, (std::vector<std::string>{"TimedOut 9600", "Failed 9600"}));
}

} // namespace
} // namespace Ice
} // namespace Net
} // namespace Tavrin
