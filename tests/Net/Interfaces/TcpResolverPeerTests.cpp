#include "Net/Interfaces/TcpResolver.h"

#include "Net/NetworkNamespace.h"
#include "Support/IOServiceRunner.h"
#include "Support/OutsidePrograms.h"
#include "Support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <fstream>
#include <future>
#include <sstream>

using boost::asio::ip::tcp;

namespace {

// The first nameserver the system resolver asks.
std::string FirstNameserver()
{
    std::ifstream in("/etc/resolv.conf");
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string keyword, address;
        if (words >> keyword >> address && keyword == "nameserver" && address.find(':') == std::string::npos)
            return address;
    }
    return "";
}

} // namespace

// The resolver asks one query at a time on a thread of its own, and a query that has
// not started when the managed resolver goes must end with operation aborted. A first
// query whose name server never answers (its address is local to the namespace and
// the namespace's firewall drops the query) keeps the second one waiting for certain.
TEST(ManagedTcpResolver, DestroyingItAbortsTheQueriesStillPending)
{
    Tavrin::Testing::NetworkNamespace space("resolver");
    const std::string nameserver = FirstNameserver();
    if (!space.Available() || nameserver.empty())
        GTEST_SKIP() << "needs root and an IPv4 name server in /etc/resolv.conf";
    space.Ip("link set lo up");
    space.Ip("addr add " + nameserver + "/32 dev lo");
    const std::string nft = Tavrin::Testing::OutsideProgram("nft");
    space.Exec(nft + " add table inet silence");
    space.Exec(nft + " add chain inet silence input '{ type filter hook input priority 0; }'");
    space.Exec(nft + " add rule inet silence input udp dport 53 drop");
    space.Exec(nft + " add rule inet silence input tcp dport 53 drop");
    // One second per try, one try: the blocked query ends soon after the test is done.
    Tavrin::Testing::ScopedEnvironmentVariable options("RES_OPTIONS", "timeout:1 attempts:1");

    Tavrin::Testing::IOServiceRunner runner(1);
    std::promise<boost::system::error_code> first;
    std::promise<boost::system::error_code> second;
    space.Inside([&] {
        // The resolver's own thread starts with the first query, here, and so asks
        // from inside the namespace.
        auto resolver = boost::make_shared<Tavrin::Net::TcpResolver>(runner.Service());
        Tavrin::Net::ManagedTcpResolver managed(resolver);
        resolver->AsyncResolve(Tavrin::Net::TcpResolverQuery("no-answer.tavrin.test", "80"),
                               [&first](const boost::system::error_code& error,
                                        const Tavrin::Net::TcpResolver::Results&) { first.set_value(error); });
        resolver->AsyncResolve(Tavrin::Net::TcpResolverQuery("127.0.0.1", "80"),
                               [&second](const boost::system::error_code& error,
                                         const Tavrin::Net::TcpResolver::Results&) { second.set_value(error); });
        return 0;
    });
    EXPECT_EQ(boost::asio::error::operation_aborted, second.get_future().get());
    EXPECT_TRUE(first.get_future().get());
}
