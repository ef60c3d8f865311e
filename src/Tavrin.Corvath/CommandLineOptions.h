#pragma once

#include "Tavrin.Corvath/Corvath.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {

// One edge server as the agent ini file gives it.
struct Corvath::ServerAddress
{
    std::string host;
    std::int32_t port = 0;
};

// What the endpoint takes from its command line and the agent ini file.
struct Corvath::CommandLineOptions
{
    std::vector<ServerAddress> servers;  // from the ini file: primary first, then backup
    std::string agentGuid;               // option agent; default the ini's Agent_Guid
    std::string endpointPrincipal;       // "agent-" + agentGuid
    std::string agentInstance;           // option agentInstance; a plain folder name or empty
    std::string password;                // the ini's Password, never from the command line
    std::string tenantId;
    bool verbose = false;
    std::string taskName;
    std::string taskUrl;
};

} // namespace Tavrin
