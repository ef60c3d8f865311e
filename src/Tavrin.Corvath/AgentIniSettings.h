#pragma once

#include "Tavrin.Corvath/Corvath.h"

#include <string>

namespace Tavrin {

// The values of the agent ini file's section "SERVER COMMUNICATIONS" that the endpoint
// needs, as text; each stays empty until the file supplies it.
struct Corvath::AgentIniSettings
{
    std::string Server_Name;
    std::string Server_Port;
    std::string Backup_Server_Name;
    std::string Backup_Server_Port;
    std::string Agent_Guid;
    std::string Password;
};

} // namespace Tavrin
