/*
 * Tests the parsing of the kernel's netlink replies to a socket lookup, and the lookup itself on a
 * connection whose both ends lie in this process. The small builders put replies together byte by
 * byte, and a table pairs each reply with the owner's inode or the error expected from it. An
 * empty owner without an error means that nobody holds the socket, which the tests keep apart from
 * a failed lookup. The live tests use a fixture that connects a client to its own acceptor.
 */
#include "Net/Sockets/TcpPeerOwnerLinux.h"

#include "Net/Sockets/TcpSocket.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/stat.h>
#include <unistd.h>

using Tavrin::Net::Sockets::FindSocketHoldersLinux;
using Tavrin::Net::Sockets::FindTcpPeerOwnerLinux;
using Tavrin::Net::Sockets::IsSocketHeldByProcessLinux;
using Tavrin::Net::Sockets::ParseSocketLookupReplyLinux;
using Tavrin::Net::Sockets::TcpPeerOwner;
using Tavrin::Net::Sockets::TcpSocket;
using boost::asio::ip::tcp;

namespace {

// One netlink message of type and payload, its length as given (the true one when 0).
std::vector<std::uint8_t> Message(std::uint16_t type, const void* payload, std::size_t size, std::uint32_t length = 0)
{
    // Zeroed first, so the sequence number, port id and flags, which are not set here, have
    // defined values.
    nlmsghdr header;
    std::memset(&header, 0, sizeof header);
    header.nlmsg_len = length != 0 ? length : static_cast<std::uint32_t>(sizeof header + size);
    header.nlmsg_type = type;
    std::vector<std::uint8_t> bytes(sizeof header + size);
    std::memcpy(bytes.data(), &header, sizeof header);
    if (size != 0)
        std::memcpy(bytes.data() + sizeof header, payload, size);
    // Netlink messages are aligned to 4 bytes. The padding is not counted in nlmsg_len: a payload
    // of 1 gives a length of 17 in a vector of 20 bytes, and a joined message would start at
    // offset 20.
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
    return bytes;
}

// Netlink carries errors as negated errno values, and 0 as an acknowledgement; the value is passed
// on unchanged so that malformed ones can be built too.
std::vector<std::uint8_t> ErrorMessage(int error)
{
    nlmsgerr failure;
    std::memset(&failure, 0, sizeof failure);
    failure.error = error;
    return Message(NLMSG_ERROR, &failure, sizeof failure);
}

// Builds a complete reply of 88 bytes: 16 of header and 72 of inet_diag_msg.
std::vector<std::uint8_t> FoundMessage(std::uint32_t uid, std::uint32_t inode)
{
    inet_diag_msg found;
    std::memset(&found, 0, sizeof found);
    found.idiag_family = AF_INET;
    found.idiag_state = 1;
    found.idiag_uid = uid;
    found.idiag_inode = inode;
    return Message(SOCK_DIAG_BY_FAMILY, &found, sizeof found);
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct ReplyCase
{
    const char* name;
    std::vector<std::uint8_t> reply;
    // boost::none stands for no owner, both where the reply is a valid negative answer and where
    // it is an error.
    boost::optional<std::uint64_t> inode; // of the owner found
    int error;                            // system error value, 0 for none
};

} // namespace

TEST(TcpPeerOwnerLinux, KernelRepliesAreReadAsOwnerNoOwnerOrError)
{
    const std::vector<std::uint8_t> found = FoundMessage(1000, 4242);
    // The cut replies end inside a structure: 10 bytes are less than the 16 of a header, and 40
    // leave 24 of the 72 payload bytes. The false lengths, 4096 and 3, lie beyond the 16 bytes
    // present and below the header's own size. Such replies must give EBADMSG, whereas an error of
    // -ENOENT or an inode of 0 is a proper answer without an owner.
    const std::vector<ReplyCase> cases = {
        {"empty", {}, boost::none, 0},
        {"the socket found", found, std::uint64_t(4242), 0},
        {"an acknowledgement, then the socket", Joined(ErrorMessage(0), found), std::uint64_t(4242), 0},
        {"no socket of that four-tuple", ErrorMessage(-ENOENT), boost::none, 0},
        {"a socket no process holds", FoundMessage(0, 0), boost::none, 0},
        {"a refusal", ErrorMessage(-EPERM), boost::none, EPERM},
        {"a positive error value", ErrorMessage(5), boost::none, EBADMSG},
        {"an error value below any errno", ErrorMessage(-5000), boost::none, EBADMSG},
        {"the least int as the error", ErrorMessage(std::numeric_limits<std::int32_t>::min()), boost::none, EBADMSG},
        {"done without an answer", Message(NLMSG_DONE, nullptr, 0), boost::none, 0},
        {"a header cut short", std::vector<std::uint8_t>(found.begin(), found.begin() + 10), boost::none, EBADMSG},
        {"a length past the end", Message(SOCK_DIAG_BY_FAMILY, nullptr, 0, 4096), boost::none, EBADMSG},
        {"a length below the header", Message(SOCK_DIAG_BY_FAMILY, nullptr, 0, 3), boost::none, EBADMSG},
        {"a socket message cut short", std::vector<std::uint8_t>(found.begin(), found.begin() + 40), boost::none,
         EBADMSG},
        {"an error message cut short", Message(NLMSG_ERROR, "\x01", 1), boost::none, EBADMSG},
    };
    for (const ReplyCase& one : cases)
    {
        SCOPED_TRACE(one.name);
        // Preset to an error that no row expects, so a parser that left the argument alone on
        // success would be noticed.
        boost::system::error_code error = boost::asio::error::eof;
        // The reply lies at an odd address, as a fuzzer's input may.
        std::vector<std::uint8_t> shifted(1 + one.reply.size());
        // The copy ends exactly where the vector ends, leaving no spare bytes behind a truncated
        // reply.
        std::copy(one.reply.begin(), one.reply.end(), shifted.begin() + 1);
        const boost::optional<TcpPeerOwner> owner = ParseSocketLookupReplyLinux(shifted.data() + 1, one.reply.size(), error);
        EXPECT_EQ(one.error, error.value());
        // Fatal on a mismatch, since the block below dereferences both optionals.
        ASSERT_EQ(one.inode.has_value(), owner.has_value());
        if (owner)
        {
            EXPECT_EQ(*one.inode, owner->inode);
            // 1000 is the uid given to the one found message that the rows expecting an owner
            // share.
            EXPECT_EQ(1000u, owner->uid);
        }
    }
}

namespace {

struct TcpPeerOwnerLinuxOwnConnection : testing::Test
{
    boost::asio::io_service service;
    tcp::acceptor acceptor{service, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
    tcp::socket client{service};
    TcpSocket accepted{service};

    void Connect()
    {
        // One thread suffices: the listening socket's queue lets the blocking connect finish
        // before accept() is called.
        client.connect(acceptor.local_endpoint());
        acceptor.accept(accepted);
    }
};

} // namespace

TEST_F(TcpPeerOwnerLinuxOwnConnection, OwnConnectionIsOursAndHeldByThisProcessAlone)
{
    Connect();
    boost::system::error_code error;
    const boost::optional<TcpPeerOwner> owner = FindTcpPeerOwnerLinux(accepted, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(owner);
    EXPECT_EQ(::geteuid(), owner->uid);
    // The far end's socket, not the accepted one.
    struct stat clientStatus;
    // fstat() on a socket gives the same inode number that the kernel's socket lookup reports,
    // which makes the expected value independent of the code under test.
    ASSERT_EQ(0, ::fstat(client.native_handle(), &clientStatus));
    EXPECT_EQ(static_cast<std::uint64_t>(clientStatus.st_ino), owner->inode);
    EXPECT_TRUE(IsSocketHeldByProcessLinux(::getpid(), owner->inode));
    EXPECT_EQ(std::vector<int>{::getpid()}, FindSocketHoldersLinux(owner->inode));
    // The parent never received this socket, as it was created after the fork. 0 and -1 name no
    // single process and must give false too.
    EXPECT_FALSE(IsSocketHeldByProcessLinux(::getppid(), owner->inode));
    EXPECT_FALSE(IsSocketHeldByProcessLinux(0, owner->inode));
    EXPECT_FALSE(IsSocketHeldByProcessLinux(-1, owner->inode));
}

TEST_F(TcpPeerOwnerLinuxOwnConnection, FarEndClosedFirstHasNoOwner)
{
    Connect();
    // The kernel may still track the connection while it closes down, but no process holds that
    // end any more, so the result is no owner and no error.
    client.close();
    boost::system::error_code error;
    const boost::optional<TcpPeerOwner> owner = FindTcpPeerOwnerLinux(accepted, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(owner);
}

TEST_F(TcpPeerOwnerLinuxOwnConnection, UnconnectedSocketIsAnErrorNotAnOwner)
{
    // Opened but never connected, so there is no peer address to look up, and the caller must be
    // able to tell this from a peer without an owner.
    accepted.open(tcp::v4());
    boost::system::error_code error;
    EXPECT_FALSE(FindTcpPeerOwnerLinux(accepted, error));
    EXPECT_EQ(ENOTCONN, error.value());
}
