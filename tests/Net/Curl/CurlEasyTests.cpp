#include "Net/Curl/CurlEasy.h"

#include "Net/Curl/CurlMulti.h"
#include "Net/Curl/ErrorCategoryCurl.h"
#include "Net/Curl/ErrorCategoryCurlm.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/chrono/duration.hpp>

#include <gtest/gtest.h>

using namespace Tavrin::Net::Curl;

TEST(CurlEasy, DurationsAreTruncatedTowardZero)
{
    EXPECT_EQ(DurationToMilliseconds(boost::chrono::nanoseconds(999999)), 0);
    EXPECT_EQ(DurationToMilliseconds(boost::chrono::nanoseconds(1999999)), 1);
    EXPECT_EQ(DurationToMilliseconds(boost::chrono::seconds(30)), 30000);
    EXPECT_EQ(DurationToSeconds(boost::chrono::milliseconds(1900)), 1);
    EXPECT_EQ(DurationToSeconds(boost::chrono::nanoseconds(-1)), 0);
}

TEST(CurlEasy, TraceShowsNoCredentialsCookiesOrBodies)
{
    struct Case
    {
        int type;
        std::string data;
        std::string described;
    };
    const std::string request = "GET /a/b?token=secret HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
                                "Cookie: session=abc\r\nProxy-Authorization: Basic cDpx\r\n\r\n";
    const Case cases[] = {
        {CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK"},
        {CURLINFO_HEADER_IN, "Set-Cookie: session=abc\r\n", "Set-Cookie:"},
        {CURLINFO_HEADER_OUT, request, "GET /a/b HTTP/1.1\nHost:\nAuthorization:\nCookie:\nProxy-Authorization:"},
        {CURLINFO_HEADER_OUT, "CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n\r\n",
         "CONNECT 127.0.0.1:443 HTTP/1.1\nHost:"},
        {CURLINFO_DATA_IN, "password=hunter2", "16 bytes"},
        {CURLINFO_DATA_OUT, "{\"secret\":1}", "12 bytes"},
        {CURLINFO_SSL_DATA_IN, std::string(517, 'x'), "517 bytes"},
        {CURLINFO_TEXT, "Connected to h\n", "Connected to h"},
        {9, "anything", "8 bytes"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeTraceChunk(c.type, c.data.data(), c.data.size()), c.described) << c.data;
}

TEST(CurlEasy, InfoOfAFreshHandle)
{
    const CurlEasyPtr easy = CurlEasy::Create();
    EXPECT_EQ(easy->GetContentType(), "");
    EXPECT_EQ(easy->GetResponseCode(), 0);
    EXPECT_EQ(easy->GetFirstSocket(), CURL_SOCKET_BAD);
    EXPECT_EQ(easy->GetFirstSslHandle(), nullptr);
    EXPECT_EQ(easy->GetOverreadDataLength(), 0);
    // Empty and repeated header lists are both fine.
    easy->SetHeaders({"A: 1", "B: 2"});
    easy->SetHeaders({});
    easy->SetHeaders({"C: 3"});
}

TEST(CurlEasy, RefusedOptionThrowsWithTheCurlCode)
{
    const CurlEasyPtr easy = CurlEasy::Create();
    try
    {
        easy->SetProtocols("gopher-of-the-future");
        FAIL() << "no exception";
    }
    catch (const Tavrin::Utility::RuntimeException& e)
    {
        ASSERT_TRUE(Tavrin::Core::HasErrorCode(e));
        EXPECT_EQ(Tavrin::Core::GetErrorCode(e).category().name(), std::string("curl"));
    }
}

TEST(CurlMulti, InfoReadOfIdleMultiIsEmpty)
{
    const CurlMultiPtr multi = CurlMulti::Create();
    EXPECT_TRUE(multi->InfoRead().empty());
}

TEST(ErrorCategoryCurl, NamesMessagesAndConditions)
{
    const boost::system::error_code connect = ErrorCategoryCurl::MakeErrorCode(CURLE_COULDNT_CONNECT);
    EXPECT_STREQ(connect.category().name(), "curl");
    EXPECT_EQ(connect.message(), curl_easy_strerror(CURLE_COULDNT_CONNECT));
    EXPECT_EQ(connect.default_error_condition(), boost::system::error_condition(7, connect.category()));
    EXPECT_EQ(ErrorCategoryCurl::MakeErrorCode(0).default_error_condition(), boost::system::error_condition());
    const boost::system::error_code multi = ErrorCategoryCurlm::MakeErrorCode(CURLM_BAD_HANDLE);
    EXPECT_STREQ(multi.category().name(), "curlm");
    EXPECT_EQ(multi.message(), curl_multi_strerror(CURLM_BAD_HANDLE));
    EXPECT_EQ(ErrorCategoryCurlm::MakeErrorCode(0).default_error_condition(), boost::system::error_condition());
}
