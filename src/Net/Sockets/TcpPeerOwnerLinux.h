#pragma once

// Who is at the far end of a loopback TCP connection, on Linux.
//
// A port on 127.0.0.1 is open to every process of the machine. A listener that means
// to serve one process (the host it launched) asks, for the connection it accepted,
// which user created the far socket and which processes hold it:
//
//   boost::system::error_code error;
//   const boost::optional<TcpPeerOwner> owner = FindTcpPeerOwnerLinux(accepted, error);
//   if (!owner || owner->uid != ::geteuid())
//       ... refuse ...
//   if (expectedPid && !IsSocketHeldByProcessLinux(*expectedPid, owner->inode))
//       ... refuse ...
//
// The user and the socket's inode come from the kernel's socket-diagnostics netlink
// (NETLINK_SOCK_DIAG), which finds the far socket by its four-tuple; the processes
// from procfs, whose /proc/<pid>/fd links name each socket a process holds as
// "socket:[<inode>]". All calls are synchronous and cheap (the kernel answers the
// lookup within the request); none of them throws.

#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Sockets {

class TcpSocket;

// The far socket of a connection: the user that created it and its inode, which
// names it among the file descriptors of the processes that hold it.
struct TcpPeerOwner
{
    std::uint32_t uid;
    std::uint64_t inode;
};

// The owner of the socket at the far end of connection (a connected socket of ours),
// when that end is a socket of this machine that a process still holds. Empty, with
// error cleared, when there is none: the far end is on another machine, was closed
// already (a socket that no process holds any more has no owner, whatever user made
// it), or the connection is gone. Empty with error set (system category) when our
// end has no addresses (not connected) or the lookup itself failed.
boost::optional<TcpPeerOwner> FindTcpPeerOwnerLinux(TcpSocket& connection, boost::system::error_code& error);

// Whether process pid holds the socket of inode among its file descriptors (reads
// /proc/<pid>/fd only). False when the process is gone or its descriptors cannot be
// read (another user's process, without the right to look).
bool IsSocketHeldByProcessLinux(int pid, std::uint64_t inode);

// Every process that holds the socket of inode, in ascending pid order; processes
// whose descriptors cannot be read are left out.
std::vector<int> FindSocketHoldersLinux(std::uint64_t inode);

// Reads the kernel's answer to one socket lookup (the bytes of one receive from the
// netlink socket): the owner, empty with error cleared when the kernel found no such
// socket or found one that no process holds, or empty with error set (the error the
// kernel reported, EBADMSG for an answer that does not parse). Exposed for its tests
// and its fuzz target.
boost::optional<TcpPeerOwner> ParseSocketLookupReplyLinux(const std::uint8_t* data, std::size_t size,
                                                          boost::system::error_code& error);

} // namespace Sockets
} // namespace Net
} // namespace Tavrin
