#pragma once

#include "Endpoint/PeerToPeer/IPeerToPeerSessionMessageHandler.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"

#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <map>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Sessions by id, held weakly: the map never keeps a session alive. A dead entry goes
// when a lookup finds it, or with every other dead one in a purge, which an insertion
// makes first whenever twice the insertions since the last purge reach the number of
// entries: the table stays within a constant factor of the live sessions at a
// constant cost per insertion. No lock: its owner serialises the calls.
class PeerToPeerWeakSessionMap
{
public:
    PeerToPeerWeakSessionMap();

    // Purges when due, then sets the entry for id, replacing one of the same id.
    void Insert(const PeerToPeerSessionId& id, const IPeerToPeerSessionMessageHandlerPtr& session);
    // The live session of the id, or empty; a dead entry found goes.
    IPeerToPeerSessionMessageHandlerPtr Find(const PeerToPeerSessionId& id);

    // Entries, dead ones included.
    std::size_t Size() const { return m_sessions.size(); }
    // Insertions since the last purge, the purging one included.
    std::uint64_t GetInsertionsSincePurge() const { return m_insertions; }

private:
    std::map<PeerToPeerSessionId, boost::weak_ptr<IPeerToPeerSessionMessageHandler>> m_sessions;
    std::uint64_t m_insertions;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
