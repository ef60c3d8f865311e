/*
 * Supplies the version as four separate numbers and as one text built from the same getters, so
 * the two forms cannot disagree.
 */
#include "Runner/VersionInformation.h"
#include "Runner/VersionNumbers.h"

namespace Tavrin {
namespace Application {

std::uint32_t VersionInformation::GetMajor() const
{
    return TAVRIN_VERSION_MAJOR;
}

std::uint32_t VersionInformation::GetMinor() const
{
    return TAVRIN_VERSION_MINOR;
}

std::uint32_t VersionInformation::GetBuild() const
{
    return TAVRIN_VERSION_BUILD;
}

std::uint32_t VersionInformation::GetRevision() const
{
    return TAVRIN_VERSION_REVISION;
}

std::string VersionInformation::GetVersionText() const
{
    return std::to_string(GetMajor()) + "." + std::to_string(GetMinor()) + "." + std::to_string(GetBuild()) + "." +
           std::to_string(GetRevision());
}

} // namespace Application
} // namespace Tavrin
