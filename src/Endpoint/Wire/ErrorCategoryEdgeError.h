#pragma once

#include "Endpoint/Wire/EdgeErrorCode.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace Endpoint {

// "tavrin.edge.channel": the errors in which the edge service and the endpoints report
// message-level failures (EdgeErrorCode). Unknown codes read "unknown error" and
// stand for ECANCELED.
class ErrorCategoryEdgeError
    : public boost::system::error_category,
      public Utility::Singleton<ErrorCategoryEdgeError, Utility::CreationPolicyNew<ErrorCategoryEdgeError>,
                                Utility::LifetimePolicyAtExit<ErrorCategoryEdgeError>>
{
public:
    ~ErrorCategoryEdgeError() override;

    const char* name() const noexcept override;
    std::string message(int value) const override;
    boost::system::error_condition default_error_condition(int value) const noexcept override;

private:
    friend struct Utility::CreationPolicyNew<ErrorCategoryEdgeError>;
    ErrorCategoryEdgeError() = default;
};

} // namespace Endpoint
} // namespace Tavrin
