// IP address text on arbitrary input: the reader either refuses it with EINVAL or
// gives an address whose written text reads back as the same address and scope id
// and is written the same way again; a prefix made from the address (its length from
// the first byte) holds the address, and the throwing reader agrees with the other.

#include "Net/Interfaces/IPAddressText.h"
#include "Net/Interfaces/IpNetworkPrefix.h"

#include <boost/system/system_error.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t prefixLength = data[0] % 160;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    boost::system::error_code error;
    const boost::asio::ip::address address = Tavrin::Net::TryIPAddressFromString(text, error);
    bool thrown = false;
    try
    {
        if (Tavrin::Net::IPAddressFromString(text.c_str()) != address && text.find('\0') == std::string::npos)
            std::abort();
    }
    catch (const boost::system::system_error& e)
    {
        thrown = true;
        if (e.code() != boost::system::error_code(EINVAL, boost::system::generic_category()))
            std::abort();
    }
    if (error)
    {
        if (error != boost::system::error_code(EINVAL, boost::system::generic_category()) || address != boost::asio::ip::address())
            std::abort();
        if (!thrown && text.find('\0') == std::string::npos)
            std::abort();
        return 0;
    }

    const std::string written = Tavrin::Net::IPAddressToString(address);
    boost::system::error_code again;
    const boost::asio::ip::address back = Tavrin::Net::TryIPAddressFromString(written, again);
    if (again || back != address || Tavrin::Net::IPAddressToString(back) != written)
        std::abort();
    if (address.is_v6() && back.to_v6().scope_id() != address.to_v6().scope_id())
        std::abort();

    const Tavrin::Net::IpNetworkPrefix prefix(address, prefixLength);
    if (!prefix.Contains(address) || !prefix.Contains(Tavrin::Net::IpNetworkPrefix(address)))
        std::abort();
    return 0;
}
