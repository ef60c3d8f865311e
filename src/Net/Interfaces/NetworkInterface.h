#pragma once

#include "Net/Interfaces/NetworkInterfaceAddress.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

struct ifaddrs;

namespace Tavrin {
namespace Net {

// One network interface as the interface table lists it. Not changed after the
// enumeration that made it, so it may be read from any thread.
class NetworkInterface : private boost::noncopyable
{
public:
    // Type codes.
    static const std::uint32_t TypeLoopback = 3;
    static const std::uint32_t TypeOther = 5;

    virtual ~NetworkInterface();

    virtual const std::wstring& GetName() const = 0;
    // The same text as the name.
    virtual const std::wstring& GetFriendlyName() const = 0;
    // The same text as the name.
    virtual const std::wstring& GetDescription() const = 0;
    // TypeLoopback or TypeOther.
    virtual std::uint32_t GetType() const = 0;
    // The link-layer address; empty when none was seen.
    virtual const Utility::SimpleBuffer& GetPhysicalAddress() const = 0;
    virtual std::int64_t GetMtu() const = 0;
    virtual const std::vector<NetworkInterfaceAddress>& GetIPv4Addresses() const = 0;
    // With their scope ids.
    virtual const std::vector<boost::asio::ip::address>& GetIPv6Addresses() const = 0;
    // Always empty here.
    virtual const std::vector<boost::asio::ip::address>& GetAdditionalAddresses1() const = 0;
    virtual const std::vector<boost::asio::ip::address>& GetAdditionalAddresses2() const = 0;
    virtual const std::vector<boost::asio::ip::address>& GetAdditionalAddresses3() const = 0;
    virtual bool HasIPv4() const = 0;
    virtual bool HasIPv6() const = 0;
    // Whether the table entry carries the link-layer address.
    virtual bool IsLinkLayerEntry(const ifaddrs& entry) const = 0;
    // The link-layer address of such an entry.
    virtual Utility::SimpleBuffer GetLinkLayerAddress(const ifaddrs& entry) const = 0;

protected:
    NetworkInterface() = default;
};

typedef std::vector<boost::shared_ptr<NetworkInterface>> NetworkInterfaceContainer;

} // namespace Net
} // namespace Tavrin
