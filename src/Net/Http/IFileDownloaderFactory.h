#pragma once

#include "Net/Http/HttpUri.h"
#include "Net/Http/IFileDownloader.h"

#include <boost/noncopyable.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {

// Hands out downloaders for a target; null for a target the factory does not serve.
class IFileDownloaderFactory : private boost::noncopyable
{
public:
    virtual ~IFileDownloaderFactory() = default;

    virtual IFileDownloaderPtr Create(const HttpUri& uri, std::uint32_t target) = 0;
};

} // namespace Net
} // namespace Tavrin
