#pragma once

#include "Endpoint/Wire/EndpointErrorCode.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace Endpoint {

// "Endpoint": the codes of EndpointErrorCode with fixed texts; each stands for a
// generic condition (the time-outs for ETIMEDOUT, the lost connection for ENOTCONN,
// an id in use and any unknown value for EINVAL).
class EndpointErrorCategory
    : public boost::system::error_category,
      public Utility::Singleton<EndpointErrorCategory, Utility::CreationPolicyNew<EndpointErrorCategory>,
                                Utility::LifetimePolicyAtExit<EndpointErrorCategory>>
{
public:
    ~EndpointErrorCategory() override;

    const char* name() const noexcept override;
    std::string message(int value) const override;
    boost::system::error_condition default_error_condition(int value) const noexcept override;

private:
    friend struct Utility::CreationPolicyNew<EndpointErrorCategory>;
    EndpointErrorCategory() = default;
};

} // namespace Endpoint
} // namespace Tavrin
