/*
 * Checks the value types around an HTTP exchange without any network: the range text and defaults
 * of a request, the method table, and how a response splits its content type and looks up headers.
 */
#include "Net/Http/HttpRequest.h"

#include "Net/Http/HttpResponse.h"

#include <gtest/gtest.h>

using Tavrin::Net::HttpHeaderMap;
using Tavrin::Net::HttpMethod;
using Tavrin::Net::HttpRequest;
using Tavrin::Net::HttpResponse;
using Tavrin::Net::HttpUri;

TEST(HttpRequest, DefaultsAndIndependentRangeBounds)
{
    HttpRequest request(HttpMethod::GET, HttpUri("h", "/", "", "", 0, false));
    EXPECT_TRUE(request.GetCompression());
    EXPECT_FALSE(request.GetDiscoverProxy());
    EXPECT_FALSE(request.GetRangeStart());
    EXPECT_FALSE(request.GetRangeEnd());
    EXPECT_TRUE(request.GetContent().empty());
    EXPECT_TRUE(request.GetResponseFilePath().empty());
    EXPECT_EQ(request.GetRangeText(), "");

    request.SetRangeEnd(500);
    EXPECT_FALSE(request.GetRangeStart());
    // With only an end set the text has no start, which in HTTP asks for the last 500 bytes, not
    // for bytes 0 to 500.
    EXPECT_EQ(request.GetRangeText(), "-500");

    HttpRequest start(HttpMethod::GET, HttpUri("h", "/", "", "", 0, false));
    start.SetRangeStart(100);
    const HttpRequest copy(start);
    EXPECT_EQ(*copy.GetRangeStart(), 100u);
    EXPECT_FALSE(copy.GetRangeEnd());
    EXPECT_EQ(copy.GetRangeText(), "100-");
    // The copy was checked before this change. Setting the end first shows that the order of the
    // setters does not matter, and a start of 0 must count as set: "0-99", not "-99".
    start.SetRangeEnd(99).SetRangeStart(0);
    EXPECT_EQ(start.GetRangeText(), "0-99");
}

TEST(HttpMethod, BodiesAndNames)
{
    const bool bodies[] = {false, false, true, true, false, true, false};
    // Value 6 lies past the last named method and must give a numbered text and no body.
    const char* const names[] = {"HEAD", "GET", "POST", "PUT", "DELETE", "PATCH", "HttpMethod(6)"};
    for (int value = 0; value <= 6; ++value)
    {
        EXPECT_EQ(Tavrin::Net::HttpMethodHasBody(static_cast<HttpMethod>(value)), bodies[value]) << value;
        EXPECT_EQ(Tavrin::Net::HttpMethodToString(static_cast<HttpMethod>(value)), names[value]);
    }
}

TEST(HttpResponse, SplitsTheContentType)
{
    struct Case
    {
        const char* text;
        const char* type;
        const char* parameters;
    };
    // The split is at the first semicolon only: the space before it stays with the type, and later
    // semicolons stay in the parameters.
    const Case cases[] = {
        {"application/json; charset=utf-8", "application/json", "charset=utf-8"},
        {"text/plain ;a=1; b=2", "text/plain ", "a=1; b=2"},
        {"text/plain;", "text/plain", ""},
        {"text/plain", "text/plain", ""},
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        const HttpResponse response(200, c.text, "", "", HttpHeaderMap());
        EXPECT_EQ(response.GetContentType(), c.type) << c.text;
        EXPECT_EQ(response.GetContentTypeParameters(), c.parameters) << c.text;
    }
}

TEST(HttpResponse, HeaderLookupsIgnoreCase)
{
    HttpHeaderMap headers;
    headers.insert(std::make_pair("Accept-Ranges", "bytes"));
    // The map's comparison ignores case, so this insert finds the key taken and leaves "bytes" in
    // place.
    EXPECT_FALSE(headers.insert(std::make_pair("accept-ranges", "none")).second);
    const HttpResponse response(206, "", "body", "", headers);
    ASSERT_EQ(response.GetHeaders().count("accept-ranges"), 1u);
    EXPECT_EQ(response.GetHeaders().at("ACCEPT-RANGES"), "bytes");
}
