#pragma once

#include "Net/Http/HttpUri.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// Turns a file's address into the address of its metadata document.
class IDriftwellUriMapper : private boost::noncopyable
{
public:
    virtual ~IDriftwellUriMapper() = default;

    virtual HttpUri MapUri(const HttpUri& fileUri) = 0;
};

typedef boost::shared_ptr<IDriftwellUriMapper> IDriftwellUriMapperPtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
