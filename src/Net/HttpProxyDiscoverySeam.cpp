/*
 * Keeps one process-wide discovery function behind a mutex: Install replaces it, and Get hands out
 * a copy.
 */
#include "Net/HttpProxyDiscoverySeam.h"

#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"

namespace Tavrin {
namespace Net {
namespace {

Utility::HierarchicalMutex& SeamMutex()
{
    // Never destroyed: requests may still ask while the process exits.
    static Utility::HierarchicalMutex* mutex = new Utility::HierarchicalMutex(TAVRIN_SOURCE_LOCATION, 0);
    return *mutex;
}

HttpProxyDiscoveryFunction& Installed()
{
    // Starts out empty and, like the mutex, is never destroyed.
    static HttpProxyDiscoveryFunction* function = new HttpProxyDiscoveryFunction;
    return *function;
}

} // namespace

void HttpProxyDiscoverySeam::Install(const HttpProxyDiscoveryFunction& discovery)
{
    Threading::ScopedLock lock(SeamMutex());
    Installed() = discovery;
}

HttpProxyDiscoveryFunction HttpProxyDiscoverySeam::Get()
{
    Threading::ScopedLock lock(SeamMutex());
    // The copy is made before the lock is released, so the caller can run it without holding the
    // mutex.
    return Installed();
}

} // namespace Net
} // namespace Tavrin
