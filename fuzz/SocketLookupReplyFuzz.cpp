// The kernel's answer to a socket lookup on arbitrary bytes: the reader gives an
// owner, nothing, or an error, never both an owner and an error, and an owner it
// gives always names a socket (inode not 0).

#include "Net/Sockets/TcpPeerOwnerLinux.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    boost::system::error_code error;
    const boost::optional<Tavrin::Net::Sockets::TcpPeerOwner> owner =
        Tavrin::Net::Sockets::ParseSocketLookupReplyLinux(data, size, error);
    if (owner && (error || owner->inode == 0))
        std::abort();
    return 0;
}
