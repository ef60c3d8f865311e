#pragma once

#include "Net/Interfaces/NetworkInterfaceManager.h"
#include "Platform/InterfaceTable.h"

namespace Tavrin {
namespace Net {

class NetworkInterfaceManagerLinux : public NetworkInterfaceManager
{
public:
    // Over the system's table.
    NetworkInterfaceManagerLinux();
    // Over the given table (tests).
    explicit NetworkInterfaceManagerLinux(const Platform::InterfaceTable& table);

    NetworkInterfaceContainer GetAllNetworkInterfaces() const override;

private:
    const Platform::InterfaceTable m_table;
};

} // namespace Net
} // namespace Tavrin
