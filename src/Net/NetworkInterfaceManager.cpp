/*
 * Selects the Linux implementation as the network interface manager, created on the heap for the
 * caller to own.
 */
#include "Net/NetworkInterfaceManager.h"

#include "Net/NetworkInterfaceManagerLinux.h"

namespace Tavrin {
namespace Net {

NetworkInterfaceManager* NetworkInterfaceManagerCreator::Create()
{
    return new NetworkInterfaceManagerLinux();
}

NetworkInterfaceManager::~NetworkInterfaceManager() = default;

} // namespace Net
} // namespace Tavrin
