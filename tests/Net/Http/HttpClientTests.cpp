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
// thread, and, about one run in a hundred (four copies at once on two cores), a
// transfer whose connect failed with EBADF: libcurl had closed a socket in its
// handshake itself as its transfer went, our teardown closed the number again, and by
// then it was this transfer's (the descriptor tests pin that one down).
TEST(HttpClientLifetime, DestroyingClientsWhileTheirTransfersConnectIsSafe)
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
