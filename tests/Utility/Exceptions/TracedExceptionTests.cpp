/*
 * Pins down the text that what() builds for the traced exceptions: location, dynamic type,
 * attached infos in a fixed order, stack trace, then an indented nested exception. The helpers
 * turn a throwing callable into its text and cut off the frames, which vary between builds.
 * Further tests cover the caching of that text, its use from two threads, printers registered for
 * new kinds of info, and the lookup of error codes.
 */
#include "Utility/Exceptions/TracedException.h"

#include "Utility/Exceptions/DiagnosticText.h"
#include "Utility/Exceptions/StackTraceUnix.h"

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/error_code.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Tavrin::Utility;
using Tavrin::Core::SourceLocation;

namespace {

// On Linux the system category turns code 2 into "No such file or directory", the text the cases
// below expect.
const boost::system::error_code NoSuchFile(2, boost::system::system_category());

// Rebuilds the first line of the text, including its newline, from the same location that was
// passed to the throw.
std::string LocationLine(const SourceLocation& location)
{
    return std::string(location.file) + "(" + std::to_string(location.line) + "): Throw in function " +
           location.function + "\n";
}

template <typename Throw>
std::string TextOf(Throw&& throwIt)
{
    // The text is copied into the returned string while the exception still exists; the pointer
    // from what() would not outlive the handler.
    try
    {
        throwIt();
    }
    catch (const std::exception& exception)
    {
        return exception.what();
    }
    return "<nothing thrown>";
}

// Everything before the stack trace's frames.
std::string Head(const std::string& text)
{
    const std::string marker = "\nStack Trace:\n";
    const std::size_t at = text.find(marker);
    // The heading itself is kept, so a comparison also proves that it is there. Text without a
    // heading comes back whole and shows up in the failure message.
    return at == std::string::npos ? text : text.substr(0, at + marker.size());
}

} // namespace

// External linkage and not inlined, so the exported symbol shows in the trace.
__attribute__((noinline)) void TavrinTestThrowsFromANamedFunction()
{
    ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "named");
}

TEST(TracedException, ThrowFunctionsPrintTheirInfosInOrder)
{
    // One location serves every case, so the first line can be computed once instead of per
    // lambda.
    const SourceLocation location = TAVRIN_SOURCE_LOCATION;
    struct Case
    {
        const char* name;
        // The outer lambdas capture nothing and therefore convert to this pointer type; the
        // location reaches them as an argument.
        std::string (*text)(const SourceLocation&);
        std::string expectedHead; // after the location line
    };
    const Case cases[] = {
        {"runtime with code",
         [](const SourceLocation& l) { return TextOf([&] { ThrowRuntimeException(l, NoSuchFile); }); },
         "Dynamic exception type: Tavrin::Utility::RuntimeException\n"
         "No such file or directory (system:2)\nStack Trace:\n"},
        {"runtime with message",
         [](const SourceLocation& l) { return TextOf([&] { ThrowRuntimeException(l, std::string("bad state")); }); },
         "Dynamic exception type: Tavrin::Utility::RuntimeException\nbad state\nStack Trace:\n"},
        {"bare format", [](const SourceLocation& l) { return TextOf([&] { ThrowFormatException(l); }); },
         "Dynamic exception type: Tavrin::Utility::FormatException\n\nStack Trace:\n"},
        {"format with code", [](const SourceLocation& l) { return TextOf([&] { ThrowFormatException(l, NoSuchFile); }); },
         "Dynamic exception type: Tavrin::Utility::FormatException\n"
         "No such file or directory (system:2)\nStack Trace:\n"},
        {"filesystem",
         [](const SourceLocation& l) {
             // The code's text and the path follow each other without a separator, as the expected
             // head shows.
             return TextOf([&] { ThrowFilesystemException(l, NoSuchFile, "/var/tmp/x.log"); });
         },
         "Dynamic exception type: Tavrin::Utility::FilesystemException\n"
         "No such file or directory (system:2)/var/tmp/x.log\nStack Trace:\n"},
        {"filesystem with empty path",
         [](const SourceLocation& l) { return TextOf([&] { ThrowFilesystemException(l, NoSuchFile, ""); }); },
         "Dynamic exception type: Tavrin::Utility::FilesystemException\n"
         "No such file or directory (system:2)\nStack Trace:\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Head(c.text(location)), LocationLine(location) + c.expectedHead) << c.name;
}

TEST(TracedException, OrderDoesNotFollowTheOrderOfAttachment)
{
    // Attached as path, message, code but printed as code, message, path: the rank of each info
    // decides, not the time it was added.
    const std::string text = TextOf([] {
        throw RuntimeException(TAVRIN_SOURCE_LOCATION)
            << TagErrorPath("/p") << TagErrorMessage("message") << Tavrin::Core::TagErrorCode(NoSuchFile);
    });
    EXPECT_NE(text.find("RuntimeException\nNo such file or directory (system:2)message/p\nStack Trace:\n"),
              std::string::npos)
        << text;
}

TEST(TracedException, WhatIsBuiltOnceAndCached)
{
    RuntimeException exception(TAVRIN_SOURCE_LOCATION);
    exception << TagErrorMessage("first");
    // Kept as a pointer, not a string, since the test is about the same buffer being returned
    // again.
    const char* first = exception.what();
    // Added after the text was built, so it must not appear in it. Infos have to be attached
    // before the first call of what().
    exception << Tavrin::Core::TagErrorCode(NoSuchFile);
    EXPECT_EQ(exception.what(), first);
    EXPECT_EQ(std::string(first).find("system:2"), std::string::npos);
}

// what() filled its cached text without synchronisation, and two threads that
// rethrew one exception_ptr raced on it (the thread sanitizer's report).
TEST(TracedException, RegressionWhatOnOneExceptionFromTwoThreadsAtOnce)
{
    for (int round = 0; round < 20; ++round)
    {
        // A new object in every round, because the text is built only once per exception and so
        // offers a single chance for a clash.
        const RuntimeException exception(TAVRIN_SOURCE_LOCATION);
        std::atomic<int> ready{0};
        const char* texts[2] = {nullptr, nullptr};
        std::thread threads[2];
        for (int i = 0; i < 2; ++i)
            threads[i] = std::thread([&, i] {
                // Each thread reports in and spins until both have, so that the two calls of
                // what() start as close together as possible.
                ++ready;
                while (ready.load() < 2)
                {
                }
                texts[i] = exception.what();
            });
        // Joining also makes the pointers written by the threads visible here, which is why the
        // array needs no atomics.
        for (std::thread& thread : threads)
            thread.join();
        // One shared pointer means that both threads got the same cached text and none was
        // replaced after being handed out.
        ASSERT_EQ(texts[0], texts[1]);
        EXPECT_EQ(std::string(texts[0]), exception.what());
        // A copy must give the same text from a buffer of its own; otherwise its pointer would
        // dangle once the first exception is gone.
        const RuntimeException copy(exception);
        EXPECT_STREQ(copy.what(), texts[0]);
        EXPECT_NE(copy.what(), texts[0]);
    }
}

TEST(TracedException, StackTraceIsSymbolised)
{
    const std::string text = TextOf([] { TavrinTestThrowsFromANamedFunction(); });
    const std::size_t trace = text.find("\nStack Trace:\n");
    ASSERT_NE(trace, std::string::npos);
    // The search starts at the heading, because the location line above it already contains the
    // function's name.
    EXPECT_NE(text.find("TavrinTestThrowsFromANamedFunction", trace), std::string::npos) << text;
    // In a mangled name each part is preceded by its length, and "Generate" has 8 letters, hence
    // the digit. The check fails if the frames are printed demangled.
    EXPECT_NE(text.find("StackTraceGeneratorUnix8Generate", trace), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(TracedException, TraceWithoutFramesPrintsItsHeadingAlone)
{
    RuntimeException exception(TAVRIN_SOURCE_LOCATION);
    // Attaching an info of the same kind replaces an earlier one, so the text is built from a
    // trace with no frames.
    exception << TagErrorStackTrace(boost::make_shared<StackTraceUnix>()) << TagErrorMessage("m");
    const std::string text = exception.what();
    EXPECT_EQ(text.substr(text.find("RuntimeException\n")), "RuntimeException\nm\nStack Trace:\n");
}

TEST(TracedException, NestedExceptionFollowsTheOwnTraceIndented)
{
    const SourceLocation inner = TAVRIN_SOURCE_LOCATION;
    boost::exception_ptr nested;
    try
    {
        ThrowRuntimeException(inner, std::string("cannot convert"));
    }
    catch (...)
    {
        // Keeps the exception alive beyond its handler, so that it can be attached to another one.
        nested = boost::current_exception();
    }
    // The temporary exception lasts until the end of this statement, long enough for its text to
    // be copied into the string.
    const std::string text = ConfigurationErrorsException(TAVRIN_SOURCE_LOCATION, nested).what();

    const std::string opening = "[boost::errinfo_nested_exception_*] = \n";
    const std::size_t trace = text.find("\nStack Trace:\n");
    const std::size_t block = text.find(opening);
    ASSERT_NE(trace, std::string::npos);
    ASSERT_NE(block, std::string::npos);
    // The outer exception's own trace comes first and the nested block after it.
    EXPECT_LT(trace, block);

    const std::string nestedBlock = text.substr(block + opening.size());
    ASSERT_GE(nestedBlock.size(), 2u);
    // The last line's newline is followed by an empty line that closes the block.
    EXPECT_EQ(nestedBlock.substr(nestedBlock.size() - 2), "\n\n");
    std::size_t lineStart = 0;
    // Walks from line to line and stops before the closing empty line, the only one without
    // indentation. As the block ends in a newline, the search in the loop always finds one.
    while (lineStart < nestedBlock.size() - 1)
    {
        EXPECT_EQ(nestedBlock.compare(lineStart, 2, "  "), 0) << nestedBlock.substr(lineStart, 60);
        lineStart = nestedBlock.find('\n', lineStart) + 1;
    }
    // Position 0: the nested text begins with its own location line, directly after the opening.
    EXPECT_EQ(nestedBlock.find("  " + LocationLine(inner)), 0u) << nestedBlock;
    // In the nested block the type stands alone on its line, without the "Dynamic exception type:"
    // label used at the top level.
    EXPECT_NE(nestedBlock.find("  Tavrin::Utility::RuntimeException\n  cannot convert\n  Stack Trace:\n"),
              std::string::npos)
        << nestedBlock;
}

TEST(TracedException, NestedTextsOfOtherKinds)
{
    struct Case
    {
        const char* name;
        boost::exception_ptr nested;
        std::string expected; // inside the block, before indentation
    };
    boost::exception_ptr standard;
    try
    {
        throw std::invalid_argument("not a number");
    }
    catch (...)
    {
        standard = boost::current_exception();
    }
    // Never thrown, only copied into an exception_ptr below, so this covers a nested exception
    // that did not come from a handler.
    RuntimeException ours(TAVRIN_SOURCE_LOCATION);
    ours << TagErrorMessage("copied whole");
    // The third text spans two lines, so its second one carries the two spaces of indentation.
    const Case cases[] = {
        {"empty", boost::exception_ptr(), "<empty>"},
        {"standard", standard, "std::exception::what: not a number\n"},
        {"ours copied with its type", boost::copy_exception(ours), "copied whole\n  Stack Trace:\n"},
    };
    for (const Case& c : cases)
    {
        const std::string text = SerializationException(TAVRIN_SOURCE_LOCATION, c.nested).what();
        // The inner search finds the start of the nested block, so a match in the outer
        // exception's part does not count. If there is no block, it yields npos and the outer
        // search fails as well.
        EXPECT_NE(text.find(c.expected, text.find("[boost::errinfo_nested_exception_*] = \n  ")), std::string::npos)
            << c.name << "\n"
            << text;
    }
}

TEST(TracedException, ErrorCodeOfAnUnknownValuePrintsTheCategoryText)
{
    // A number the category does not know has no fixed wording, so the expected text is taken from
    // the code itself.
    const boost::system::error_code unknown(123456, boost::system::generic_category());
    RuntimeException exception(TAVRIN_SOURCE_LOCATION);
    exception << Tavrin::Core::TagErrorCode(unknown);
    EXPECT_NE(std::string(exception.what()).find(unknown.message() + " (generic:123456)"), std::string::npos);
}

namespace {
// The tag type is declared in this unnamed namespace, which lets argument-dependent lookup find
// the to_string below from inside the library's templates.
typedef boost::error_info<struct TagTestStatement_, std::string> TagTestStatement;
std::string to_string(const TagTestStatement& info)
{
    return "SQL: " + info.value();
}
} // namespace

TEST(TracedException, RegisteredPrinterTakesItsRank)
{
    // Has to happen before what() is called, since the text is cached. The rank puts the statement
    // after the error code and before the message.
    Tavrin::Core::RegisterErrorInfoPrinter(Tavrin::Core::ErrorInfoRankSqlStatement,
                                           &Tavrin::Core::AppendErrorInfo<TagTestStatement>);
    RuntimeException exception(TAVRIN_SOURCE_LOCATION);
    // Attached in another order than the one expected, so the result can only come from the ranks.
    exception << TagErrorMessage("message") << TagTestStatement("SELECT 1") << Tavrin::Core::TagErrorCode(NoSuchFile);
    EXPECT_NE(std::string(exception.what()).find("(system:2)SQL: SELECT 1message\nStack Trace:"), std::string::npos)
        << exception.what();
}

TEST(TracedException, ErrorCodeLookup)
{
    // A plain standard exception carries no attached infos; the lookup has to answer with null
    // instead of throwing.
    const std::runtime_error standard("plain");
    EXPECT_FALSE(Tavrin::Core::HasErrorCode(standard));
    EXPECT_EQ(Tavrin::Core::GetErrorCodeInfo(standard), nullptr);

    RuntimeException withoutCode(TAVRIN_SOURCE_LOCATION);
    EXPECT_FALSE(Tavrin::Core::HasErrorCode(withoutCode));

    try
    {
        ThrowFormatException(TAVRIN_SOURCE_LOCATION, NoSuchFile);
    }
    catch (const std::exception& exception)
    {
        // Stops the test if there is no code, before GetErrorCode is asked for it.
        ASSERT_TRUE(Tavrin::Core::HasErrorCode(exception));
        EXPECT_EQ(Tavrin::Core::GetErrorCode(exception), NoSuchFile);
    }
}
