#pragma once

#include "Endpoint/Components/BasicEndpointComponentBase.h"

#include <boost/enable_shared_from_this.hpp>

namespace Tavrin {
namespace Endpoint {

// The base of a concrete component T (class T : public BasicEndpointComponent<T>),
// which must be owned by a shared pointer: Initialize throws boost::bad_weak_ptr
// otherwise.
template <typename T>
class BasicEndpointComponent : public BasicEndpointComponentBase, public boost::enable_shared_from_this<T>
{
public:
    void Initialize(const IEndpointFacilities& facilities) override
    {
        BasicEndpointComponentBase::Initialize(facilities, this->shared_from_this());
    }
};

} // namespace Endpoint
} // namespace Tavrin
