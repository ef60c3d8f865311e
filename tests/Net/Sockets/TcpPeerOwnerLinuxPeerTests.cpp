/*
 * Looks up which user and process own the far end of an accepted TCP connection, with socat as a
 * separate process at that end. The fixture listens on a loopback port, a test starts socat
 * towards it, as the current user or as another, and Accept() takes the connection. The owner's
 * inode then links the lookup to the process checks. Closing the accepted socket ends socat, whose
 * exit status the tests that close it check.
 */
#include "Net/Sockets/TcpPeerOwnerLinux.h"

#include "Net/Sockets/TcpSocket.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

using Tavrin::Net::Sockets::FindSocketHoldersLinux;
using Tavrin::Net::Sockets::FindTcpPeerOwnerLinux;
using Tavrin::Net::Sockets::IsSocketHeldByProcessLinux;
using Tavrin::Net::Sockets::TcpPeerOwner;
using Tavrin::Net::Sockets::TcpSocket;
using Tavrin::Testing::ChildProcess;
using Tavrin::Testing::OutsideProgram;
using boost::asio::ip::tcp;

namespace {

// Used as both user and group id. The first test also needs it to differ from the id the tests run
// under.
const unsigned NobodyId = 65534;

// A loopback listener and socat connecting to it: as we are, or through setpriv as
// another user. socat only reads (-u) and so holds the connection until we close it.
struct TcpPeerOwnerLinuxSocat : testing::Test
{
    boost::asio::io_service service;
    tcp::acceptor acceptor{service, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
    TcpSocket accepted{service};

    std::string SocatCommand() const
    {
        return OutsideProgram("socat") + " -u TCP:127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) +
               " OPEN:/dev/null";
    }

    std::string AsNobody(const std::string& command) const
    {
        // setpriv insists on a choice about supplementary groups when the group id changes, hence
        // --clear-groups. Changing the ids needs privileges.
        return OutsideProgram("setpriv") + " --reuid=" + std::to_string(NobodyId) + " --regid=" +
               std::to_string(NobodyId) + " --clear-groups " + command;
    }

    // Whether the connection came within 30 s and was accepted.
    bool Accept()
    {
        // Polling first bounds the wait: accept() alone would block for good if socat failed to
        // start or connect.
        pollfd entry = {acceptor.native_handle(), POLLIN, 0};
        if (::poll(&entry, 1, 30000) != 1)
            return false;
        acceptor.accept(accepted);
        return true;
    }
};

} // namespace

TEST_F(TcpPeerOwnerLinuxSocat, AnotherUsersConnectionShowsThatUserAndItsProcess)
{
    // exec: the shell's pid becomes setpriv's and then socat's.
    ChildProcess socat("exec " + AsNobody(SocatCommand()));
    ASSERT_TRUE(Accept());
    boost::system::error_code error;
    const boost::optional<TcpPeerOwner> owner = FindTcpPeerOwnerLinux(accepted, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(owner);
    EXPECT_EQ(NobodyId, owner->uid);
    // Our own end of the connection belongs to the effective user, so this catches a lookup that
    // reports the accepted socket instead of its peer.
    EXPECT_NE(::geteuid(), owner->uid);
    EXPECT_TRUE(IsSocketHeldByProcessLinux(socat.Pid(), owner->inode));
    EXPECT_FALSE(IsSocketHeldByProcessLinux(::getpid(), owner->inode));
    // Comparing the whole vector also rules out further holders, this process included.
    EXPECT_EQ(std::vector<int>{socat.Pid()}, FindSocketHoldersLinux(owner->inode));
    // socat reads the end of the stream and exits with 0; waiting for it before this close would
    // never return.
    accepted.close();
    EXPECT_EQ(0, socat.Wait());
}

TEST_F(TcpPeerOwnerLinuxSocat, OurUsersConnectionShowsUsAndTheConnectingProcessNotOurs)
{
    ChildProcess socat("exec " + SocatCommand());
    ASSERT_TRUE(Accept());
    boost::system::error_code error;
    const boost::optional<TcpPeerOwner> owner = FindTcpPeerOwnerLinux(accepted, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(owner);
    EXPECT_EQ(::geteuid(), owner->uid);
    EXPECT_TRUE(IsSocketHeldByProcessLinux(socat.Pid(), owner->inode));
    EXPECT_FALSE(IsSocketHeldByProcessLinux(::getpid(), owner->inode));
    accepted.close();
    EXPECT_EQ(0, socat.Wait());
}

TEST_F(TcpPeerOwnerLinuxSocat, ConnectionOfAProcessThatHasEndedHasNoOwner)
{
    ChildProcess socat("exec " + AsNobody(SocatCommand()));
    ASSERT_TRUE(Accept());
    ASSERT_TRUE(socat.Signal(SIGKILL));
    // The wait has to precede the lookup: only once the process has ended is it certain that the
    // kernel has closed its end of the connection.
    socat.Wait();
    boost::system::error_code error;
    EXPECT_FALSE(FindTcpPeerOwnerLinux(accepted, error));
    EXPECT_FALSE(error) << error.message();
}
