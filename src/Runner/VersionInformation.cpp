#include "Runner/VersionInformation.h"

namespace Tavrin {
namespace Application {

std::uint32_t VersionInformation::GetMajor() const
{
    return 9;
}

std::uint32_t VersionInformation::GetMinor() const
{
    return 2;
}

std::uint32_t VersionInformation::GetBuild() const
{
    return 5752;
}

std::uint32_t VersionInformation::GetRevision() const
{
    return 37344;
}

std::string VersionInformation::GetVersionText() const
{
    return std::to_string(GetMajor()) + "." + std::to_string(GetMinor()) + "." + std::to_string(GetBuild()) + "." +
           std::to_string(GetRevision());
}

} // namespace Application
} // namespace Tavrin
