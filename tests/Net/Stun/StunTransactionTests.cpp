/*
 * Checks how a StunTransaction keeps its observers and its response. Observers append a line to a
 * log owned by the test, so one comparison shows who was called, how often and in what order. The
 * transactions are built directly, without a client or a socket, and the tests call the
 * notifications themselves.
 */
#include "Net/Stun/StunTransaction.h"

#include "Net/Stun/StunMessage.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;

namespace {

// Writes its name and the event to a log held by reference, so the log must outlive the observer;
// the tests declare it first.
class RecordingObserver : public IStunTransactionObserver
{
public:
    explicit RecordingObserver(std::vector<std::string>& log, const char* name) : m_log(log), m_name(name) {}

    void OnTransactionCompleted(const StunTransactionPtr&) override { m_log.push_back(m_name + " completed"); }
    void OnTransactionRemoved(const StunTransactionPtr& transaction) override
    {
        m_log.push_back(m_name + " removed");
        // Observers may change the list from their callback.
        if (removeSelf)
            transaction->RemoveObserver(self.lock());
    }

    // Needs self to be set as well, since the callback passes self.lock() to RemoveObserver.
    bool removeSelf = false;
    // Weak, because a shared pointer to itself would keep the observer alive for good.
    boost::weak_ptr<RecordingObserver> self;

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

StunTransactionPtr MakeTransaction()
{
    return boost::make_shared<StunTransaction>(StunTransportId(),
                                               CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding));
}

// Completion is heard once, removal on every call, in registration order; a destroyed
// observer is skipped.
TEST(StunTransaction, ObserversHearCompletionOnceAndRemovalEachTime)
{
    std::vector<std::string> log;
    const auto transaction = MakeTransaction();
    const auto a = boost::make_shared<RecordingObserver>(log, "a");
    auto gone = boost::make_shared<RecordingObserver>(log, "gone");
    const auto b = boost::make_shared<RecordingObserver>(log, "b");
    transaction->AddObserver(a);
    transaction->AddObserver(gone);
    transaction->AddObserver(b);
    // This drops the test's only pointer, so the observer is destroyed only if the transaction
    // does not own it. The expected log has no line from it.
    gone.reset();
    transaction->NotifyCompleted();
    transaction->NotifyCompleted();
    transaction->NotifyRemoved();
    transaction->NotifyRemoved();
    const std::vector<std::string> expected = {"a completed", "b completed", "a removed", "b removed", "a removed",
                                               "b removed"};
    EXPECT_EQ(log, expected);
}

// RemoveObserver takes the first entry of that observer only, and may run inside a
// callback without deadlock.
TEST(StunTransaction, RemoveObserverTakesOneEntry)
{
    std::vector<std::string> log;
    const auto transaction = MakeTransaction();
    const auto a = boost::make_shared<RecordingObserver>(log, "a");
    a->self = a;
    a->removeSelf = true;
    transaction->AddObserver(a);
    transaction->AddObserver(a);
    // An observer that was never added must leave both entries of a in place.
    transaction->RemoveObserver(boost::make_shared<RecordingObserver>(log, "never added"));
    transaction->NotifyRemoved();
    // Two entries give two lines although each callback removes one entry. Nothing is then left
    // for the second NotifyRemoved.
    EXPECT_EQ(log.size(), 2u);
    log.clear();
    transaction->NotifyRemoved();
    EXPECT_TRUE(log.empty());
}

TEST(StunTransaction, ResponseTransportStartsAsTheRequestsAndFollowsTheResponse)
{
    StunTransportId other;
    // Port 9 makes this id differ from the default one of the transaction, so the last checks can
    // tell the two apart.
    other.remote = StunEndPoint(StunProtocolType::Udp, StunAddress(), 9);
    const auto transaction = MakeTransaction();
    EXPECT_EQ(transaction->GetResponseTransportId(), transaction->GetTransportId());
    EXPECT_EQ(transaction->GetMethod(), StunMessageMethod::Binding);
    const auto response = CreateStunMessage(StunMessageClass::SuccessResponse, StunMessageMethod::Binding);
    transaction->SetResponse(other, response);
    EXPECT_EQ(transaction->GetResponseTransportId(), other);
    EXPECT_EQ(transaction->GetResponse(), response);
}

} // namespace
