/*
 * Turns the system's interface table into interface objects in one pass. Each call reads a fresh
 * table through the functions in m_table, skips entries it cannot use, and groups the rest by
 * name, creating an object at the first entry and feeding it every later match. The table is freed
 * on return, so the objects must copy what they need from it.
 */
#include "Net/Interfaces/NetworkInterfaceManagerLinux.h"

#include "Net/Interfaces/NetworkInterfaceLinux.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Text/StringConversion.h"

#include <boost/make_shared.hpp>
#include <boost/system/error_code.hpp>

#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>

namespace Tavrin {
namespace Net {

NetworkInterfaceManagerLinux::NetworkInterfaceManagerLinux()
    : NetworkInterfaceManagerLinux(Platform::SystemInterfaceTable())
{
}

NetworkInterfaceManagerLinux::NetworkInterfaceManagerLinux(const Platform::InterfaceTable& table) : m_table(table) {}

NetworkInterfaceContainer NetworkInterfaceManagerLinux::GetAllNetworkInterfaces() const
{
    ifaddrs* table = nullptr;
    if (m_table.read(&table) != 0)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION,
                                       boost::system::error_code(errno, boost::system::system_category()));
    // Declared only after a successful read, so the table is also freed when a name conversion or
    // an allocation throws inside the loop.
    struct TableGuard
    {
        const Platform::InterfaceTable& functions;
        ifaddrs* table;
        ~TableGuard()
        {
            if (table != nullptr)
                functions.free(table);
        }
    } guard{m_table, table};

    NetworkInterfaceContainer interfaces;
    for (const ifaddrs* entry = table; entry != nullptr; entry = entry->ifa_next)
    {
        // The null test must come before the family is read through the same pointer.
        if (entry->ifa_addr == nullptr || !(entry->ifa_flags & IFF_UP))
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6 && family != AF_PACKET)
            continue;
        const std::wstring wholeName = Utility::Utf8ToWide(entry->ifa_name != nullptr ? entry->ifa_name : "");
        // Stored names are cut before their last ':', the entry's is whole: an alias
        // entry never joins an interface and starts one of its own.
        std::size_t match = 0;
        while (match < interfaces.size() && interfaces[match]->GetName() != wholeName)
            ++match;
        if (match == interfaces.size())
        {
            const boost::shared_ptr<NetworkInterfaceLinux> created =
                boost::make_shared<NetworkInterfaceLinux>(*entry, m_table.queryMtu);
            // Called here and not by the constructor, because AddEntry relies on virtual
            // link-layer methods that only the finished Linux object provides.
            created->AddEntry(*entry);
            interfaces.push_back(created);
        }
        else
            static_cast<NetworkInterfaceUnix&>(*interfaces[match]).AddEntry(*entry);
    }
    return interfaces;
}

} // namespace Net
} // namespace Tavrin
