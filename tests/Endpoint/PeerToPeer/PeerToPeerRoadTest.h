#pragma once

// The fixture of the peer tests on the road of PeerToPeerNamespaces: skipped unless
// the namespaces can be made (root); the two ends of IceSessionEnds, the initiator
// to run in A and the responder in B, with the local edge and coturn in the hub.

#include "Endpoint/PeerToPeer/IceSessionEnds.h"
#include "Endpoint/PeerToPeer/PeerToPeerNamespaces.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

namespace Tavrin {
namespace Testing {

struct PeerToPeerRoadTest : IceSessionEnds
{
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        road.reset(new PeerToPeerNamespaces);
        if (!road->Available())
            GTEST_SKIP() << "network namespaces cannot be made here";
        Serve(road->Hub(), PeerToPeerNamespaces::ServiceAddress, road->A(), road->B());
    }

    std::unique_ptr<PeerToPeerNamespaces> road;
};

} // namespace Testing
} // namespace Tavrin
