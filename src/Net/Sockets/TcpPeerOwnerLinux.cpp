/*
 * Identifies the owner of the far end of a local TCP connection in two independent steps.
 * FindTcpPeerOwnerLinux reads the connection's endpoints, LookUp sends them to the kernel as one
 * netlink request, and ParseSocketLookupReplyLinux turns the answer into a user and an inode. That
 * inode is then the key for IsSocketHeldByProcessLinux and FindSocketHoldersLinux, which search
 * the fd folders under /proc for a link naming it. Nothing is kept between calls, so a result
 * describes only the moment it was taken.
 */
#include "Net/Sockets/TcpPeerOwnerLinux.h"

#include "Net/Sockets/TcpSocket.h"

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace Tavrin {
namespace Net {
namespace Sockets {

namespace {

// The kernel answers a lookup within the request; the time-out only keeps a kernel
// that does not from stalling the caller.
const int LookupReceiveTimeoutMilliseconds = 1000;

boost::system::error_code SystemError(int value)
{
    return boost::system::error_code(value, boost::system::system_category());
}

// Closes the descriptor on every return path of LookUp. The failure paths there store errno before
// returning, so the close cannot overwrite the value they report. A negative descriptor from a
// failed socket call is held but not closed.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    const int m_fd;
};

// A folder that cannot be opened leaves a null pointer, which callers must test through Get before
// reading entries.
class Directory
{
public:
    explicit Directory(const std::string& path) : m_dir(::opendir(path.c_str())) {}
    ~Directory()
    {
        if (m_dir != nullptr)
            ::closedir(m_dir);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* Get() const { return m_dir; }

private:
    DIR* const m_dir;
};

// An IPv4 address seen through an IPv6 socket (::ffff:a.b.c.d) belongs to an IPv4
// socket at the other end.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

void CopyAddress(const boost::asio::ip::address& address, __be32 (&into)[4])
{
    std::memset(into, 0, sizeof into);
    if (address.is_v4())
    {
        const boost::asio::ip::address_v4::bytes_type bytes = address.to_v4().to_bytes();
        std::memcpy(into, bytes.data(), bytes.size());
    }
    else
    {
        const boost::asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
        std::memcpy(into, bytes.data(), bytes.size());
    }
}

// The far socket's own view of the connection: its local end is our remote one.
boost::optional<TcpPeerOwner> LookUp(const boost::asio::ip::tcp::endpoint& farLocal,
                                     const boost::asio::ip::tcp::endpoint& farRemote, boost::system::error_code& error)
{
    const boost::asio::ip::address source = Unmapped(farLocal.address());
    const boost::asio::ip::address destination = Unmapped(farRemote.address());
    // The request has room for one address family only, so after unmapping both ends must agree on
    // it.
    if (source.is_v4() != destination.is_v4())
    {
        error = SystemError(EAFNOSUPPORT);
        return boost::none;
    }

    const Descriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.Get() < 0)
    {
        error = SystemError(errno);
        return boost::none;
    }
    // Splits milliseconds into seconds and microseconds: 1000 gives {1, 0}, and 1500 would give
    // {1, 500000}.
    const timeval timeout = {LookupReceiveTimeoutMilliseconds / 1000, (LookupReceiveTimeoutMilliseconds % 1000) * 1000};
    if (::setsockopt(netlink.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
    {
        error = SystemError(errno);
        return boost::none;
    }

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    // Clears the padding and the request fields that are not set below, so that no stack bytes
    // reach the kernel.
    std::memset(&message, 0, sizeof message);
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No NLM_F_DUMP: the kernel looks the one socket up by its exact four-tuple.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = source.is_v4() ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Every state bit is set, so the request rules out no TCP state.
    message.request.idiag_states = ~0U;
    // Source means the far socket's local end. If we accepted on port 8080 from port 50000, the
    // source port is 50000 and the destination port 8080, both in network byte order.
    message.request.id.idiag_sport = htons(farLocal.port());
    message.request.id.idiag_dport = htons(farRemote.port());
    CopyAddress(source, message.request.id.idiag_src);
    CopyAddress(destination, message.request.id.idiag_dst);
    // The cookie would pin one particular socket instance; it is not known here, so this value
    // tells the kernel not to compare it.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    // The port id stays 0 from the memset, which addresses the kernel itself.
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.Get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
    {
        error = SystemError(errno);
        return boost::none;
    }

    alignas(nlmsghdr) std::uint8_t reply[8192];
    ssize_t received;
    // A signal only restarts the wait. When the receive time-out expires, recv fails with EAGAIN,
    // which leaves the loop and is reported as the error.
    while ((received = ::recv(netlink.Get(), reply, sizeof reply, 0)) < 0 && errno == EINTR)
    {
    }
    if (received < 0)
    {
        error = SystemError(errno);
        return boost::none;
    }
    return ParseSocketLookupReplyLinux(reply, static_cast<std::size_t>(received), error);
}

// Must match the procfs link text byte for byte: inode 12345 gives "socket:[12345]".
std::string SocketLinkText(std::uint64_t inode)
{
    return "socket:[" + std::to_string(inode) + "]";
}

bool FolderHoldsLink(const std::string& folder, const std::string& wanted)
{
    const Directory directory(folder);
    if (directory.Get() == nullptr)
        return false;
    // The longest wanted text is 29 bytes: 8 for the prefix, 20 digits and the bracket. A longer
    // link is cut to 64 bytes, so its length cannot match.
    char link[64];
    while (const dirent* entry = ::readdir(directory.Get()))
    {
        if (entry->d_name[0] == '.')
            continue;
        // readlinkat adds no terminating zero, hence the comparison by length and memcmp. A
        // descriptor closed since readdir gives -1, which equals no length and is passed over.
        const ssize_t length = ::readlinkat(::dirfd(directory.Get()), entry->d_name, link, sizeof link);
        if (length == static_cast<ssize_t>(wanted.size()) && std::memcmp(link, wanted.data(), wanted.size()) == 0)
            return true;
    }
    return false;
}

} // namespace

// Walks the messages of one receive until one of them settles the answer. Headers and payloads are
// copied out with memcpy, so data needs no particular alignment.
boost::optional<TcpPeerOwner> ParseSocketLookupReplyLinux(const std::uint8_t* data, std::size_t size,
                                                          boost::system::error_code& error)
{
    error.clear();
    std::size_t offset = 0;
    while (offset < size)
    {
        nlmsghdr header;
        if (size - offset < sizeof header)
        {
            error = SystemError(EBADMSG);
            return boost::none;
        }
        std::memcpy(&header, data + offset, sizeof header);
        // The length counts the header too. The lower bound keeps the payload size below from
        // wrapping and makes each round advance; the upper bound keeps the payload inside data.
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - offset)
        {
            error = SystemError(EBADMSG);
            return boost::none;
        }
        const std::uint8_t* payload = data + offset + sizeof header;
        const std::size_t payloadSize = header.nlmsg_len - sizeof header;
        if (header.nlmsg_type == NLMSG_ERROR)
        {
            nlmsgerr failure;
            // Only the leading error number is needed, so the echoed request behind it may be
            // short or absent.
            if (payloadSize < sizeof failure.error)
            {
                error = SystemError(EBADMSG);
                return boost::none;
            }
            std::memcpy(&failure.error, payload, sizeof failure.error);
            // ENOENT: no socket has that four-tuple; 0 is a mere acknowledgement.
            // The kernel sends a negated errno, never below -4095; anything else is no
            // reply of its (and INT_MIN cannot even be negated).
            const bool errnoValue = failure.error < 0 && failure.error >= -4095;
            // For example, -EACCES is reported as EACCES, -ENOENT leaves error cleared, and a
            // positive number becomes EBADMSG.
            if (failure.error != 0 && failure.error != -ENOENT)
                error = SystemError(errnoValue ? -failure.error : EBADMSG);
            if (failure.error != 0)
                return boost::none;
        }
        else if (header.nlmsg_type == NLMSG_DONE)
            return boost::none;
        else if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY)
        {
            inet_diag_msg found;
            if (payloadSize < sizeof found)
            {
                error = SystemError(EBADMSG);
                return boost::none;
            }
            std::memcpy(&found, payload, sizeof found);
            // A socket that no process holds any more (closed and lingering, or in
            // TIME_WAIT, for which the kernel reports user 0) has no owner.
            if (found.idiag_inode == 0)
                return boost::none;
            return TcpPeerOwner{found.idiag_uid, found.idiag_inode};
        }
        // Messages are padded to four bytes; the last one's padding may be left out.
        const std::size_t advance = (static_cast<std::size_t>(header.nlmsg_len) + 3U) & ~static_cast<std::size_t>(3U);
        // A length of 37 advances by 40. If only 37 bytes remain, the minimum stops offset exactly
        // at size, so size - offset cannot wrap.
        offset += std::min(advance, size - offset);
    }
    // Reached when the data was empty or held only acknowledgements and messages of other types:
    // no owner, and no error either.
    return boost::none;
}

boost::optional<TcpPeerOwner> FindTcpPeerOwnerLinux(TcpSocket& connection, boost::system::error_code& error)
{
    error.clear();
    const boost::asio::ip::tcp::endpoint ours = connection.local_endpoint(error);
    if (error)
        return boost::none;
    const boost::asio::ip::tcp::endpoint theirs = connection.remote_endpoint(error);
    if (error)
        return boost::none;
    // The ends are swapped here because the lookup describes the far socket, whose local end is
    // our remote one.
    return LookUp(theirs, ours, error);
}

bool IsSocketHeldByProcessLinux(int pid, std::uint64_t inode)
{
    // Process ids start at 1, so zero and negative values are refused before a path is built from
    // them.
    if (pid <= 0)
        return false;
    return FolderHoldsLink("/proc/" + std::to_string(pid) + "/fd", SocketLinkText(inode));
}

// Processes may start, exit or pass descriptors on during the walk, so the list is no atomic
// snapshot. One that exits before its folder is opened is simply not listed.
std::vector<int> FindSocketHoldersLinux(std::uint64_t inode)
{
    std::vector<int> holders;
    const std::string wanted = SocketLinkText(inode);
    const Directory processes("/proc");
    if (processes.Get() == nullptr)
        return holders;
    while (const dirent* entry = ::readdir(processes.Get()))
    {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps only names that are a positive number as a whole: "1234" passes, while "self"
        // yields no digits and "12x" leaves a rest.
        if (end == entry->d_name || *end != '\0' || pid <= 0)
            continue;
        if (FolderHoldsLink(std::string("/proc/") + entry->d_name + "/fd", wanted))
            holders.push_back(static_cast<int>(pid));
    }
    // readdir promises no order, so the ascending order has to be made here.
    std::sort(holders.begin(), holders.end());
    return holders;
}

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
