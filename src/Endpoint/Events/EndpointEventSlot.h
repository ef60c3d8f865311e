#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <vector>

namespace Tavrin {
namespace Endpoint {

// A subscriber of an endpoint event: the function to call and the objects it tracks.
// Once any tracked object has expired the slot is skipped for good, so a subscriber
// that must not be called after its death tracks itself.
template <typename Signature>
struct EndpointEventSlot
{
    boost::function<Signature> function;
    std::vector<boost::weak_ptr<void>> tracked;
};

// A slot over function that tracks nothing.
template <typename Signature>
EndpointEventSlot<Signature> MakeEventSlot(const boost::function<Signature>& function)
{
    return EndpointEventSlot<Signature>{function, {}};
}

// A slot over function that is skipped once subscriber has gone.
template <typename Signature, typename T>
EndpointEventSlot<Signature> MakeEventSlot(const boost::function<Signature>& function,
                                           const boost::shared_ptr<T>& subscriber)
{
    return EndpointEventSlot<Signature>{function, {boost::weak_ptr<void>(subscriber)}};
}

} // namespace Endpoint
} // namespace Tavrin
