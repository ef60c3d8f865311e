#include "Endpoint/Wire/EndpointErrorTranslator.h"

#include "Endpoint/Wire/EndpointErrorCategory.h"
#include "Endpoint/Wire/ErrorCategoryDynamic.h"
#include "Endpoint/Wire/ErrorCategoryEdgeError.h"
#include "Endpoint/GeneratedFiles/EndpointSchemas.pb.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace {

namespace Pb = Edge::Endpoint::ProtocolBuffer;

struct Outgoing
{
    std::string category;
    int code = -1;
    std::string description;
};

Outgoing From(const boost::system::error_code& error)
{
    Outgoing out;
    EndpointErrorTranslator::Instance()->FromErrorCode(error, out.category, out.code, out.description);
    return out;
}

boost::system::error_code Generic(int value)
{
    return boost::system::error_code(value, boost::system::generic_category());
}

TEST(EndpointErrorTranslator, LocalErrnoLeavesAsTheGenericCodeAndComesBackAsTheLocalErrno)
{
    struct Case
    {
        int local;
        Pb::GenericError_Code wire;
    };
    // The wire numbers are the schema's, whatever this platform numbers the errno.
    const Case cases[] = {
        {ETIMEDOUT, Pb::GenericError_Code_TimedOut},
        {ECONNREFUSED, Pb::GenericError_Code_ConnectionRefused},
        {ECANCELED, Pb::GenericError_Code_OperationCanceled},
        {ENOTCONN, Pb::GenericError_Code_NotConnected},
        {EPROTO, Pb::GenericError_Code_ProtocolError},
        {0, Pb::GenericError_Code_Success},
        // Two conditions share this errno here; the lower code is sent.
        {EAGAIN, Pb::GenericError_Code_OperationWouldBlock},
        {ENOTSUP, Pb::GenericError_Code_NotSupported},
    };
    for (const Case& c : cases)
    {
        const Outgoing out = From(Generic(c.local));
        EXPECT_EQ(out.category, "generic") << c.local;
        EXPECT_EQ(out.code, c.wire) << c.local;
        EXPECT_EQ(out.description, Generic(c.local).message());
        EXPECT_EQ(EndpointErrorTranslator::Instance()->ToErrorCode(out.category, out.code, "x"), Generic(c.local));
    }
    // The system category's errno travels the same way.
    const Outgoing system = From(boost::system::error_code(ETIMEDOUT, boost::system::system_category()));
    EXPECT_EQ(system.category, "generic");
    EXPECT_EQ(system.code, Pb::GenericError_Code_TimedOut);
    // Categories with generic conditions travel as those conditions.
    const Outgoing timeout = From(MakeEndpointErrorCode(EndpointErrorCode::ResultTimeout));
    EXPECT_EQ(timeout.category, "generic");
    EXPECT_EQ(timeout.code, Pb::GenericError_Code_TimedOut);
    EXPECT_EQ(timeout.description, "Recipient did not return result before the timeout elapsed");
}

TEST(EndpointErrorTranslator, EveryGenericCodeNamesItsOwnConditionAndRoundTrips)
{
    for (int code = 0; code <= 78; ++code)
    {
        const int local = EndpointErrorTranslator::ErrnoFromGenericCode(code);
        ASSERT_GE(local, 0) << code;
        const int back = EndpointErrorTranslator::GenericCodeFromErrno(local);
        // Codes whose errno another, lower code shares on this platform come back as that one.
        EXPECT_EQ(EndpointErrorTranslator::ErrnoFromGenericCode(back), local) << code;
        EXPECT_LE(back, code);
    }
    EXPECT_EQ(EndpointErrorTranslator::ErrnoFromGenericCode(79), -1);
}

// Named after the fault: a raw errno outside the table was sent as a "generic" code,
// where its number means another condition to the receiver.
TEST(EndpointErrorTranslator, UnmappedErrnoIsNotSentInsideTheGenericCodeSpace)
{
    ASSERT_EQ(EndpointErrorTranslator::GenericCodeFromErrno(ENOMEDIUM), -1);
    const Outgoing generic = From(Generic(ENOMEDIUM));
    EXPECT_EQ(generic.category, EndpointErrorTranslator::RawErrnoCategoryName());
    EXPECT_NE(generic.category, "generic");
    EXPECT_EQ(generic.code, ENOMEDIUM);
    const Outgoing system = From(boost::system::error_code(ENOMEDIUM, boost::system::system_category()));
    EXPECT_NE(system.category, "generic");
    EXPECT_EQ(system.code, ENOMEDIUM);
}

TEST(EndpointErrorTranslator, EdgeCategoryIsKnownByName)
{
    const Outgoing out = From(MakeEdgeErrorCode(EdgeErrorCode::ServiceUnavailable));
    EXPECT_EQ(out.category, "tavrin.edge.channel");
    EXPECT_EQ(out.code, 3);
    EXPECT_EQ(out.description, "Service unavailable");
    const boost::system::error_code unknown = EndpointErrorTranslator::Instance()->ToErrorCode("tavrin.edge.channel", 9, "x");
    EXPECT_EQ(unknown, boost::system::error_code(9, *ErrorCategoryEdgeError::Instance()));
    EXPECT_EQ(unknown.message(), "unknown error");
    EXPECT_EQ(EndpointErrorTranslator::Instance()->ToErrorCode("generic", 200, "x"), Generic(200));
}

TEST(EndpointErrorTranslator, UnknownCategoryBecomesARuntimeCategoryWithTheLastDescription)
{
    EndpointErrorTranslator& translator = *EndpointErrorTranslator::Instance();
    const boost::system::error_code first = translator.ToErrorCode("Endpoint", 4, "first");
    const boost::system::error_code second = translator.ToErrorCode("Endpoint", 4, "second");
    EXPECT_EQ(&first.category(), &second.category());
    EXPECT_EQ(std::string(first.category().name()), "Endpoint");
    EXPECT_EQ(first.message(), "second");
    EXPECT_EQ(boost::system::error_code(0, first.category()).message(), "Success");
    EXPECT_EQ(boost::system::error_code(17, first.category()).message(), "unknown error");
    // It has no generic equivalent, and it goes on under its own name.
    EXPECT_NE(first, Generic(ENOTCONN));
    const Outgoing out = From(first);
    EXPECT_EQ(out.category, "Endpoint");
    EXPECT_EQ(out.code, 4);
    EXPECT_EQ(out.description, "second");
}

// Named after the fault: every new category name a peer sent grew the table for the
// rest of the process. It fills the process-wide table, so it runs in a child of its
// own: the tests after it (or its own next run) still find places free.
TEST(EndpointErrorTranslatorDeathTest, RuntimeCategoryTableIsBounded)
{
    EXPECT_EXIT(
        {
            EndpointErrorTranslator& translator = *EndpointErrorTranslator::Instance();
            std::vector<const boost::system::error_category*> made;
            for (std::size_t i = 0; i < EndpointErrorTranslator::MaxDynamicCategories() + 50; ++i)
                made.push_back(&translator.ToErrorCode("peer.category." + std::to_string(i), 1, "d").category());
            std::size_t fallback = 0;
            for (const boost::system::error_category* category : made)
                if (std::string(category->name()) == EndpointErrorTranslator::FallbackCategoryName())
                    ++fallback;
            // Names of tests that ran before the fork may hold places already; past
            // the bound every name lands in the one fallback, and a name that has its
            // category keeps it.
            const bool bounded = fallback >= 50 && made.back() == &translator.ToErrorCode("yet.another", 1, "d").category();
            const bool kept = made.front() == &translator.ToErrorCode("peer.category.0", 2, "d").category() &&
                              std::string(made.front()->name()) == "peer.category.0";
            std::fprintf(stderr, "%zu in the fallback, bounded %d, kept %d\n", fallback, bounded, kept);
            std::_Exit(bounded && kept ? 0 : 1);
        },
        testing::ExitedWithCode(0), "bounded 1, kept 1");
}

TEST(ErrorCategoryDynamic, KeepsTheTextsOfABoundedNumberOfCodes)
{
    Net::ErrorCategoryDynamic category("peer");
    for (int code = 1; code <= 1000; ++code)
        category.SetMessage(code, "text " + std::to_string(code));
    EXPECT_EQ(category.message(1), "text 1");
    EXPECT_EQ(category.message(1000), "unknown error");
    category.SetMessage(1, "replaced");
    EXPECT_EQ(category.message(1), "replaced");
    EXPECT_EQ(category.default_error_condition(5), boost::system::error_condition(5, category));
}

TEST(EdgeAndEndpointCategories, TextsAndConditions)
{
    const ErrorCategoryEdgeError& edge = *ErrorCategoryEdgeError::Instance();
    EXPECT_STREQ(edge.name(), "tavrin.edge.channel");
    const struct
    {
        int code;
        const char* text;
        int condition;
    } edgeRows[] = {{1, "Bad request", EPROTO},
                    {2, "Recipient unavailable", ENXIO},
                    {3, "Service unavailable", ENOTSUP},
                    {4, "Maximum frame size exceeded", EPROTO},
                    {5, "Invalid from", EINVAL},
                    {0, "unknown error", ECANCELED},
                    {6, "unknown error", ECANCELED}};
    for (const auto& row : edgeRows)
    {
        EXPECT_EQ(edge.message(row.code), row.text);
        EXPECT_EQ(edge.default_error_condition(row.code), boost::system::errc::make_error_condition(
                                                               static_cast<boost::system::errc::errc_t>(row.condition)));
    }

    const EndpointErrorCategory& endpoint = *EndpointErrorCategory::Instance();
    EXPECT_STREQ(endpoint.name(), "Endpoint");
    EXPECT_EQ(endpoint.message(0), "Success");
    EXPECT_EQ(endpoint.message(6), "Unknown error");
    EXPECT_EQ(endpoint.message(-1), "Unknown error");
    EXPECT_EQ(endpoint.default_error_condition(-1), boost::system::errc::make_error_condition(boost::system::errc::invalid_argument));
    EXPECT_EQ(endpoint.default_error_condition(0).value(), 0);
    EXPECT_EQ(MakeEndpointErrorCode(EndpointErrorCode::AcknowledgementTimeout), boost::system::errc::timed_out);
    EXPECT_EQ(MakeEndpointErrorCode(EndpointErrorCode::ResultTimeout), boost::system::errc::timed_out);
    EXPECT_EQ(MakeEndpointErrorCode(EndpointErrorCode::ConnectionNotOpen), boost::system::errc::not_connected);
    EXPECT_EQ(MakeEndpointErrorCode(EndpointErrorCode::ProcessingTerminated), boost::system::errc::not_connected);
    EXPECT_EQ(MakeEndpointErrorCode(EndpointErrorCode::MessageIdInUse), boost::system::errc::invalid_argument);
    EXPECT_EQ(MakeEndpointErrorCode(EndpointErrorCode::ConnectionNotOpen).message(), "Connection is not open");
}

TEST(EndpointErrorTranslator, ConcurrentUnknownNamesShareOneCategoryPerName)
{
    // A name of its own: the texts it leaves in the process-wide category would
    // otherwise be another test's.
    std::vector<const boost::system::error_category*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            seen[i] = &EndpointErrorTranslator::Instance()
                           ->ToErrorCode("Endpoint.Concurrent", static_cast<int>(i), "d")
                           .category();
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const boost::system::error_category* category : seen)
        EXPECT_EQ(category, seen[0]);
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
