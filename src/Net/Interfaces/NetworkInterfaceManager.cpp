/*
 * Ties the interface manager singleton to Linux: its creator policy returns a new
 * NetworkInterfaceManagerLinux as the base type.
 */
#include "Net/Interfaces/NetworkInterfaceManager.h"

#include "Net/Interfaces/NetworkInterfaceManagerLinux.h"

namespace Tavrin {
namespace Net {

NetworkInterfaceManager* NetworkInterfaceManagerCreator::Create()
{
    return new NetworkInterfaceManagerLinux();
}

NetworkInterfaceManager::~NetworkInterfaceManager() = default;

} // namespace Net
} // namespace Tavrin
