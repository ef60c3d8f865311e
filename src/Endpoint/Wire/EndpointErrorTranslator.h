#pragma once

#include "Utility/Lifetime/Singleton.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace Tavrin {
namespace Net {
class ErrorCategoryDynamic;
}
namespace Endpoint {

// Turns local error codes into the fields of an edge error message and received
// fields back into error codes.
//
// Only "tavrin.edge.channel" is known by name. Errors that stand for a POSIX
// condition travel as "generic" with the schema's GenericError.Code, whose numbers
// are fixed on the wire whatever the platform's errno values: a Linux ETIMEDOUT
// leaves as TimedOut (72) and comes back as the local ETIMEDOUT. An errno that no
// GenericError.Code names leaves as "system" with its raw value, never inside the
// generic code space, where its number would mean another condition.
//
// A received category of any other name becomes a category made at run time that
// remembers the descriptions received with its codes. At most MaxDynamicCategories()
// names get one; later names share one fallback category, FallbackCategoryName(), so
// that a peer that sends ever new names cannot grow the table without bound.
class EndpointErrorTranslator
    : public Utility::Singleton<EndpointErrorTranslator, Utility::CreationPolicyNew<EndpointErrorTranslator>,
                                Utility::LifetimePolicyAtExit<EndpointErrorTranslator>>
{
public:
    ~EndpointErrorTranslator() override;

    static constexpr std::size_t MaxDynamicCategories() { return 64; }
    static const char* FallbackCategoryName() { return "tavrin.edge.unknown_category"; }
    // The category name under which raw errno values travel.
    static const char* RawErrnoCategoryName() { return "system"; }

    void FromErrorCode(const boost::system::error_code& error, std::string& category, int& code,
                       std::string& description) const;

    // Details are not used. Any thread; the caller may hold mutexes of any level but 0.
    boost::system::error_code ToErrorCode(const std::string& category, int code, const std::string& description);

    // The GenericError.Code that stands for a generic errno, or -1 when none does.
    static int GenericCodeFromErrno(int value);
    // The errno for a GenericError.Code, or -1 when the code is none of the table's.
    static int ErrnoFromGenericCode(int code);

private:
    friend struct Utility::CreationPolicyNew<EndpointErrorTranslator>;
    EndpointErrorTranslator();

    Net::ErrorCategoryDynamic& FindOrCreateDynamic(const std::string& name);

    std::map<std::string, const boost::system::error_category*> m_known;
    Utility::HierarchicalMutex m_mutex;
    // Live until the process ends: error codes refer to them.
    std::map<std::string, Net::ErrorCategoryDynamic*> m_dynamic;
    Net::ErrorCategoryDynamic* m_fallback;
};

} // namespace Endpoint
} // namespace Tavrin
