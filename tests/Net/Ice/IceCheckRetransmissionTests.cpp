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

#include <functional>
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

// One UDP pair in a check list over the agent's STUN client (whose UDP requests
// have no timer of their own), driven by pacing ticks every 10 ms on the manual clock.
struct UdpCheckRun
{
    UdpCheckRun()
        : credentials(MakeCredentials()), stack(ice.service, credentials), start(IO::RuntimeClock::now()),
          handler(boost::make_shared<TimedCheckHandler>(start)),
          pair(boost::make_shared<IceCandidatePair>(
              UdpHost("192.0.2.1", 5000, 100, boost::make_shared<IceCandidateManagerUdp>()),
              RemoteUdp("198.51.100.1", 6000, 100), 100, IceAgentRole::Controlling))
    {
        ice.context->StunClient = stack.client;
        ice.context->CheckHandler = handler;
        ice.context->BindingRequestFactory = boost::make_shared<PlainBindingRequestFactory>();
        list = boost::make_shared<IceCheckList>(ice.context, std::vector<IIceCandidatePairPtr>{pair},
                                                ice.context->LogPrefix);
        list->StartChecks();
    }

    static IceCredentialsManagerPtr MakeCredentials()
    {
        const auto credentials = boost::make_shared<IceCredentialsManager>("ABCD", "localpasswordof24chars01");
        credentials->SetRemoteCredentials("WXYZ", "remotepasswordof24chars0");
        return credentials;
    }

    // The times (ms since the start) at which a request left, ticking up to until or
    // to the first handler call; beforeTick runs at each tick's time before the tick.
    std::vector<int> Run(int until, const std::function<void(int)>& beforeTick = std::function<void(int)>())
    {
        std::vector<int> sent;
        for (int t = 0; t <= until && handler->calls.empty(); t += 10)
        {
            ice.clock.Set(start + milliseconds(t));
            if (beforeTick)
                beforeTick(t);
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
        return sent;
    }

    IceTestContext ice;
    IceCredentialsManagerPtr credentials;
    IceClientStack stack;
    Chrono::steady_clock::time_point start;
    boost::shared_ptr<TimedCheckHandler> handler;
    IIceCandidatePairPtr pair;
    boost::shared_ptr<IceCheckList> list;
};

// The check list paces the retransmissions of a UDP check, and the agent's STUN
// client counts them: with the default of seven transmissions, the seventh step
// ends the transaction.
TEST(IceCheckRetransmission, UnansweredUdpCheckIsSentSevenTimesAndFailsAt9600ms)
{
    UdpCheckRun run;
    EXPECT_EQ(run.Run(10000), (std::vector<int>{0, 100, 300, 600, 1200, 2400, 4800}));
    EXPECT_EQ(run.handler->calls, (std::vector<std::string>{"TimedOut 9600", "Failed 9600"}));
}

// A triggered check on a pair whose earlier check was retransmitted twice starts a
// new transaction: its own retransmissions come 1 B, 3 B and 6 B after it started,
// not after the retries of the check it replaced. (The trigger comes as the gate
// opens, at the earlier check's next deadline.)
TEST(IceCheckRetransmission, RegressionRescheduledCheckRetransmitsFromItsOwnStart)
{
    UdpCheckRun run;
    const std::vector<int> sent = run.Run(1300, [&run](int t) {
        if (t == 600)
            run.list->TriggerCheck(run.pair);
    });
    EXPECT_EQ(sent, (std::vector<int>{0, 100, 300, 600, 700, 900, 1200}));
}

} // namespace
} // namespace Ice
} // namespace Net
} // namespace Tavrin
