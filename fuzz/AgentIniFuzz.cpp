// The agent ini reader over arbitrary file contents.
#include "Tavrin.Corvath/AgentIniSettings.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The explicit size keeps NUL bytes in the text. Nothing is caught here, so an exception from
    // the reader ends the run as a failure.
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    const Tavrin::Corvath::AgentIniSettings settings = Tavrin::Corvath::ReadAgentIni(stream);
    (void)settings;
    return 0;
}
