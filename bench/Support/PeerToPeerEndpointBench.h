#pragma once

// An edge endpoint with the peer-to-peer session registry, as the application
// installs it, connected to the benchmarks' local edge service (LocalEdgeBench.h).

#include "Endpoint/Endpoint.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"
#include "Support/LocalEdgeBench.h"

#include <boost/make_shared.hpp>

#include <cstdio>
#include <string>

namespace Tavrin {
namespace Bench {

// Started, and connected unless the edge did not see it within 30 s (then said on
// standard error; the benchmark's own waits fail after it).
inline Endpoint::IEndpointPtr MakePeerToPeerEndpoint(const std::string& id)
{
    const Endpoint::EndpointComponentInstallers installers{&Endpoint::PeerToPeer::PeerToPeerSessionRegistry::Install};
    const Endpoint::IEndpointPtr endpoint = boost::make_shared<Endpoint::Endpoint>(
        Endpoint::EndpointNetworkConfiguration{Endpoint::EndpointAddressType::Static, id, "instance", {LocalEdge::Uri()},
                                               false},
        installers);
    endpoint->Start();
    if (LocalEdge::Service().Ask("wait " + id + " 30") != "ok")
        std::fprintf(stderr, "%s did not connect to the local edge\n", id.c_str());
    return endpoint;
}

} // namespace Bench
} // namespace Tavrin
