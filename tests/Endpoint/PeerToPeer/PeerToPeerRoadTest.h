#pragma once

// The fixture of the peer tests on the road of PeerToPeerNamespaces: skipped unless
// the namespaces can be made (root); the local edge in the hub; a folder for the
// files and logs of the test; and TcpRelayPeer processes with ICE on, started in a
// host namespace and pointed at the edge.

#include "Endpoint/PeerToPeer/PeerToPeerNamespaces.h"

#include "Endpoint/Connection/LocalEdge.h"
#include "Endpoint/TcpRelay/TcpRelayPeerProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

struct PeerToPeerRoadTest : ::testing::Test
{
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        road.reset(new PeerToPeerNamespaces);
        if (!road->Available())
            GTEST_SKIP() << "network namespaces cannot be made here";
        edge.reset(new LocalEdge(road->Hub().Name(), PeerToPeerNamespaces::ServiceAddress));
    }

    // TcpRelayPeer in role, in the namespace, under the id idStem + role, with ICE on
    // and the arguments more after the edge's.
    TcpRelayPeerProcess StartPeer(const std::string& role, const NetworkNamespace& space, const std::string& idStem,
                                  const std::vector<std::string>& more)
    {
        std::vector<std::string> arguments{"--edge-port", std::to_string(edge->Port()), "--ca-file", edge->CaFile(),
                                           "--id", idStem + role, "--edge-host", PeerToPeerNamespaces::ServiceAddress,
                                           "--ice", "on"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return TcpRelayPeerProcess::Start(role, folder.String(), arguments,
                                          {OutsideProgram("ip"), "netns", "exec", space.Name()});
    }

    std::string Path(const std::string& name) const { return folder.String() + "/" + name; }

    TemporaryDirectory folder;
    std::unique_ptr<PeerToPeerNamespaces> road;
    std::unique_ptr<LocalEdge> edge;
};

} // namespace Testing
} // namespace Tavrin
