#pragma once

#include "IO/IOService.h"
#include "Net/Ice/IIceLocalCandidate.h"
#include "Net/Ice/IceCandidateGathererContext.h"
#include "Net/Stun/IStunTransportProtocol.h"
#include "Net/Stun/StunTransportId.h"
#include "Utility/Text/StringTypes.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/chrono/duration.hpp>
#include <boost/function.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <list>

namespace Tavrin {
namespace IO {
class ManagedTimer;
}
namespace Net {
namespace Ice {

// The connections that peers opened to one candidate which takes them in (a
// listening TCP host candidate, a relayed TCP candidate of a TURN allocation), each
// an ICE-TCP transport registered for the agent. Whoever reaches the candidate could
// hold connections open without ever checking, so a connection whose first
// fingerprinted STUN message has not come within FirstStunMessageTimeout is closed
// and unregistered, and the candidate holds at most MaxWaitingConnections that wait
// for it and MaxConnections in all. Not locked: its owner's mutex guards it.
class IceAcceptedConnections
{
public:
    static constexpr boost::chrono::seconds::rep FirstStunMessageTimeoutSeconds = 5;
    static constexpr std::size_t MaxWaitingConnections = 16;
    static constexpr std::size_t MaxConnections = 32;

    // Runs once when a connection's time for its first STUN message is up (no
    // error) or its timer was cancelled (an error), with the timer to pass on to
    // OnFirstStunMessageTimeout.
    typedef boost::function<void(const boost::system::error_code&, const boost::weak_ptr<IO::ManagedTimer>&)>
        TimeoutHandler;
    // The connections of the candidate whose timer ran, found under the owner's
    // mutex; null when they are gone.
    typedef boost::function<IceAcceptedConnections*()> Finder;

    IceAcceptedConnections();
    ~IceAcceptedConnections();

    // Whether one more connection may be taken while pending more are on their way
    // (they count as waiting); when not, logs at Info name + " Too many connections
    // waiting for STUN on " or " Too many connections on " + the candidate.
    bool Admit(const Utility::Utf8String& name, const IIceLocalCandidatePtr& candidate, std::size_t pending = 0);
    // Holds the registered transport, weakly, and starts its timer on the service.
    void Add(IO::io_service& service, const Stun::IStunTransportProtocolPtr& transport,
             const TimeoutHandler& onTimeout);
    // What an owner's TimeoutHandler does, with the owner's mutex and the log prefix:
    // under the mutex the timer's connection is forgotten and, when it still waits for
    // its first STUN message, unregistered from the context's transport manager; then,
    // without the mutex, name + " No STUN message within 5 s, closing " + its id is
    // logged at Info and the STUN agent aborts it. A connection that has checked stays,
    // held to the limits, without a timer.
    static void OnFirstStunMessageTimeout(const boost::system::error_code& error,
                                          const IceCandidateGathererContextWeakPtr& weakContext,
                                          const boost::weak_ptr<IO::ManagedTimer>& timer,
                                          Utility::HierarchicalMutex& mutex, const Utility::Utf8String& name,
                                          const Finder& find);

private:
    struct Connection
    {
        boost::weak_ptr<Stun::IStunTransportProtocol> transport;
        Stun::StunTransportId transportId;
        boost::shared_ptr<IO::ManagedTimer> timer;
    };

    boost::optional<Stun::StunTransportId> Expire(const boost::shared_ptr<IO::ManagedTimer>& timer,
                                                  const IIceTransportManagerPtr& transportManager);

    std::list<Connection> m_connections;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
