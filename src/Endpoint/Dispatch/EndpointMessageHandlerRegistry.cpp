/*
 * Finds the callable for an incoming message and returns it without invoking it, so the handler is
 * run by the caller after the mutex is released. A request is looked up by topic and subtopic,
 * then by topic, then in the default slot; the first level whose owner still exists decides, even
 * if its predicate turns the sender down. Acknowledgements, results and errors have one slot
 * apiece, with no predicate. Setters and lookups share m_mutex, since a lookup can also change the
 * tables.
 */
#include "Endpoint/Dispatch/EndpointMessageHandlerRegistry.h"

#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

namespace Tavrin {
namespace Endpoint {

EndpointMessageHandlerRegistry::EndpointMessageHandlerRegistry(const IOurEndpointAddressManagerPtr& ourAddressManager)
    : m_mutex(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(0))
    , m_ourAddressManager(ourAddressManager)
{
}

EndpointMessageHandlerRegistry::~EndpointMessageHandlerRegistry() = default;

// An empty result has two meanings, told apart by gone: when it is set, the caller drops the entry
// and looks further; when it is clear, the predicate refused the sender and the caller stops. The
// entry itself is not changed here.
EndpointMessageHandlerRegistry::RequestFunction EndpointMessageHandlerRegistry::TryEntry(RequestEntry& entry,
                                                                                       const EndpointAddress& from,
                                                                                       bool& gone)
{
    RequestFunction function = entry.handler.Lock();
    gone = function.empty();
    if (gone || !entry.predicate(from, m_ourAddressManager))
        return RequestFunction();
    return function;
}

EndpointMessageHandlerRegistry::RequestFunction EndpointMessageHandlerRegistry::GetRequestHandlerImpl(
    const EndpointRequestMessagePtr& request)
{
    Threading::ScopedLock lock(m_mutex);
    bool gone = false;
    const auto pair = m_pairs.find(std::make_pair(request->GetTopic(), request->GetSubtopic()));
    if (pair != m_pairs.end())
    {
        RequestFunction function = TryEntry(pair->second, request->GetFrom(), gone);
        // Returns even an empty function. A live entry for ("a", "b") that refuses the sender ends
        // the lookup here, although topic "a" may have a handler that would accept it.
        if (!gone)
            return function;
        // A dead entry stays in the map until a lookup reaches it or a setter replaces it.
        m_pairs.erase(pair);
    }
    const auto topic = m_topics.find(request->GetTopic());
    if (topic != m_topics.end())
    {
        RequestFunction function = TryEntry(topic->second, request->GetFrom(), gone);
        if (!gone)
            return function;
        m_topics.erase(topic);
    }
    if (m_default)
    {
        RequestFunction function = TryEntry(*m_default, request->GetFrom(), gone);
        if (!gone)
            return function;
        m_default.reset();
    }
    return RequestFunction();
}

// An unset slot and a slot whose owner has gone both give an empty function; the second is reset,
// so the next lookup ends at the first test.
template <typename Handler>
typename Handler::Function EndpointMessageHandlerRegistry::LockSlot(boost::optional<Handler>& slot)
{
    Threading::ScopedLock lock(m_mutex);
    if (!slot)
        return typename Handler::Function();
    typename Handler::Function function = slot->Lock();
    if (function.empty())
        slot.reset();
    return function;
}

EndpointMessageHandlerRegistry::AcknowledgementFunction EndpointMessageHandlerRegistry::GetAcknowledgementHandlerImpl(
    const EndpointAcknowledgementMessagePtr&)
{
    return LockSlot(m_acknowledgement);
}

EndpointMessageHandlerRegistry::ResultFunction EndpointMessageHandlerRegistry::GetResultHandlerImpl(
    const EndpointResultMessagePtr&)
{
    return LockSlot(m_result);
}

EndpointMessageHandlerRegistry::ErrorFunction EndpointMessageHandlerRegistry::GetErrorHandlerImpl(
    const EndpointErrorMessagePtr&)
{
    return LockSlot(m_error);
}

// A later registration replaces an earlier one for the same key. Level::Topic ignores subtopic,
// and Level::Default ignores both texts.
void EndpointMessageHandlerRegistry::SetRequestHandlerImpl(Level level, const std::string& topic,
                                                           const std::string& subtopic,
                                                           const EndpointSenderPredicate& predicate,
                                                           const EndpointRequestHandler& handler)
{
    // TryEntry calls the predicate without testing it, so a missing one is replaced here by one
    // that accepts.
    const RequestEntry entry{handler, predicate ? predicate : EndpointSenderPredicate(&AcceptAllSenders)};
    Threading::ScopedLock lock(m_mutex);
    switch (level)
    {
    case Level::Pair:
        m_pairs[std::make_pair(topic, subtopic)] = entry;
        break;
    case Level::Topic:
        m_topics[topic] = entry;
        break;
    case Level::Default:
        m_default = entry;
        break;
    }
}

void EndpointMessageHandlerRegistry::SetAcknowledgementHandlerImpl(const EndpointAcknowledgementHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    m_acknowledgement = handler;
}

void EndpointMessageHandlerRegistry::SetResultHandlerImpl(const EndpointResultHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    m_result = handler;
}

void EndpointMessageHandlerRegistry::SetErrorHandlerImpl(const EndpointErrorHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    m_error = handler;
}

} // namespace Endpoint
} // namespace Tavrin
