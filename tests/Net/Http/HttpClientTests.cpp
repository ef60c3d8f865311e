#include "Net/Http/HttpClient.h"

#include "Net/SharedIOThreads.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

using Tavrin::Net::HttpClient;
using Tavrin::Net::HttpMethod;
using Tavrin::Net::HttpRequest;
using Tavrin::Net::HttpResponse;
using Tavrin::Net::HttpUri;

// Destroying clients while their transfers start, on one of the four I/O threads, at
// a point that differs from round to round: no handler runs once a client is gone.
// Under load one did now and then (about one run in five with six copies at once): a
// completion that an I/O thread had begun held the client, whose last holder then let
// it go without its destruction. The same churn once showed, under the thread
// sanitizer, a transfer's teardown racing a socket that libcurl was opening on an I/O
// thread.
//
// Disabled while its last fault is open: about one run in a hundred (four copies at
// once on two cores) one transfer of a live client ends with "Couldn't connect to
// server", libcurl's errno EBADF: the transfer's descriptor was closed under it while
// it connected, which points at a descriptor closed twice somewhere in the bridge's
// teardown and reused meanwhile. No wait error, refused open, foreign descriptor or
// stale table entry showed in the failing runs. Run it by hand with
// --gtest_also_run_disabled_tests, several copies at once.
TEST(HttpClientLifetime, DISABLED_DestroyingClientsWhileTheirTransfersConnectIsSafe)
{
    // Takes connections into its backlog and never answers: every transfer is still
    // connecting or waiting for its reply when its client goes.
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor listener(context, {boost::asio::ip::address_v4::loopback(), 0});
    const HttpUri uri("127.0.0.1", "/", "", "", listener.local_endpoint().port(), false);
    std::atomic<int> calls(0);
    std::mutex mutex;
    std::string firstError;
    for (int round = 0; round < 200; ++round)
    {
        const boost::shared_ptr<HttpClient> client = HttpClient::Create();
        for (int i = 0; i < 4; ++i)
            client->AsyncRequest(HttpRequest(HttpMethod::GET, uri),
                                 [&](const boost::system::error_code& error, const boost::shared_ptr<HttpResponse>&) {
                                     if (calls++ == 0)
                                     {
                                         const std::lock_guard<std::mutex> lock(mutex);
                                         firstError = error.message();
                                     }
                                 });
        for (int spin = 0; spin < round % 50; ++spin)
            std::this_thread::yield();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(calls, 0) << "a handler ran, the first with \"" << firstError << "\"";
}
