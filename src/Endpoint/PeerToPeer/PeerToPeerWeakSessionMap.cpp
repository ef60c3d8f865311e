/*
 * Keeps weak references to sessions by id and clears dead ones lazily, during Insert and Find.
 */
#include "Endpoint/PeerToPeer/PeerToPeerWeakSessionMap.h"

#include <iterator>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

PeerToPeerWeakSessionMap::PeerToPeerWeakSessionMap() : m_insertions(0) {}

void PeerToPeerWeakSessionMap::Insert(const PeerToPeerSessionId& id, const IPeerToPeerSessionMessageHandlerPtr& session)
{
    // On a new map 0 >= 0 purges at once. With five live ids inserted in turn, the fourth sees 2
    // >= 3 and skips the purge, and the fifth sees 4 >= 4 and purges. Replacing an id counts as an
    // insertion too.
    if (2 * m_insertions >= m_sessions.size())
    {
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = it->second.expired() ? m_sessions.erase(it) : std::next(it);
        m_insertions = 0;
    }
    ++m_insertions;
    m_sessions[id] = session;
}

IPeerToPeerSessionMessageHandlerPtr PeerToPeerWeakSessionMap::Find(const PeerToPeerSessionId& id)
{
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return IPeerToPeerSessionMessageHandlerPtr();
    IPeerToPeerSessionMessageHandlerPtr session = it->second.lock();
    if (!session)
        m_sessions.erase(it);
    return session;
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
