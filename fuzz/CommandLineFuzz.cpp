// The command-line parser over arbitrary arguments: the input is split at NUL bytes
// into arguments; the ini values come from the first arguments when there are enough.
#include "Tavrin.Corvath/AgentIniSettings.h"
#include "Tavrin.Corvath/CommandLineOptions.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
        {
            args.push_back(current);
            current.clear();
        }
        else
        {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);

    Tavrin::Corvath::AgentIniSettings ini;
    ini.Server_Name = "edge.example";
    ini.Server_Port = "443";
    if (args.size() > 4)
    {
        ini.Server_Port = args[0];
        ini.Backup_Server_Name = args[1];
        ini.Backup_Server_Port = args[2];
        ini.Agent_Guid = args[3];
        args.erase(args.begin(), args.begin() + 4);
    }
    std::ostringstream output;
    const Tavrin::Corvath::CommandLineResult result = Tavrin::Corvath::ParseCommandLine(args, ini, output);
    if (result.first)
    {
        // An accepted instance is a plain folder name.
        const std::string& instance = result.first->agentInstance;
        if (instance.find('/') != std::string::npos || instance.find("..") != std::string::npos)
            __builtin_trap();
    }
    else if (output.str().compare(0, 7, "Error: ") != 0 || result.second != 1)
    {
        __builtin_trap();
    }
    return 0;
}
