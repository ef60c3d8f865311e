#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Application {

// The program's version numbers.
class VersionInformation
    : public Utility::Singleton<VersionInformation, Utility::CreationPolicyNew<VersionInformation>,
                                Utility::LifetimePolicyAtExit<VersionInformation>>
{
public:
    std::uint32_t GetMajor() const;
    std::uint32_t GetMinor() const;
    std::uint32_t GetBuild() const;
    std::uint32_t GetRevision() const;

    // The four numbers in decimal joined by ".": major.minor.build.revision.
    std::string GetVersionText() const;
};

} // namespace Application
} // namespace Tavrin
