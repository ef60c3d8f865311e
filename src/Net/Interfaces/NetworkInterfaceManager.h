#pragma once

#include "Net/Interfaces/NetworkInterface.h"
#include "Utility/Lifetime/Singleton.h"

namespace Tavrin {
namespace Net {

class NetworkInterfaceManager;

struct NetworkInterfaceManagerCreator
{
    // The platform's manager (NetworkInterfaceManagerLinux over the system's table).
    static NetworkInterfaceManager* Create();
};

// The machine's network interfaces that are up, read anew from the system's
// interface table on every call; nothing is cached. May be called from any thread,
// also concurrently.
class NetworkInterfaceManager
    : public Utility::Singleton<NetworkInterfaceManager, NetworkInterfaceManagerCreator,
                                Utility::LifetimePolicyAtExit<NetworkInterfaceManager>>
{
public:
    ~NetworkInterfaceManager() override;

    // In the order in which each interface first occurs in the table. An entry is
    // read when it has an address of family AF_INET, AF_INET6 or the link layer and
    // its interface is up; an entry joins the first interface whose name equals the
    // entry's whole name, so each alias entry ("eth0:1") makes an interface of its
    // own, also named "eth0". Throws
    // RuntimeException with errno (system category) when the table cannot be read,
    // and StringConversionException for a name that is not UTF-8.
    virtual NetworkInterfaceContainer GetAllNetworkInterfaces() const = 0;

protected:
    NetworkInterfaceManager() = default;
};

} // namespace Net
} // namespace Tavrin
