/*
 * Gives the exceptions their throw location and a stack trace while they are constructed, through
 * the TracedException base and Trace. The Throw functions then attach a code, message or path with
 * operator<< before throwing, so these infos are in place when a handler first calls what().
 */
#include "Utility/Exceptions/TracedException.h"

#include "Utility/Exceptions/StackTraceGenerator.h"

#include <boost/exception/errinfo_nested_exception.hpp>

namespace Tavrin {
namespace Utility {

namespace {

// Runs inside the base constructor, so the trace shows where the exception was made, not where it
// is caught or rethrown.
void Trace(TracedException& exception, const Core::SourceLocation& location)
{
    Core::SetThrowLocation(exception, location);
    // The generator is gone only during the at-exit pass; an exception thrown
    // then goes without a trace.
    if (StackTraceGenerator* generator = StackTraceGenerator::Instance())
        exception << TagErrorStackTrace(generator->Generate());
}

} // namespace

TracedException::TracedException(const Core::SourceLocation& location)
{
    Trace(*this, location);
}

// An empty nested pointer is attached as well and prints as "<empty>" in the diagnostic text.
TracedException::TracedException(const Core::SourceLocation& location, const boost::exception_ptr& nested)
{
    Trace(*this, location);
    *this << boost::errinfo_nested_exception(nested);
}

RuntimeException::RuntimeException(const Core::SourceLocation& location) : TracedException(location) {}
FormatException::FormatException(const Core::SourceLocation& location) : TracedException(location) {}

FilesystemException::FilesystemException(const Core::SourceLocation& location, const boost::system::error_code& code)
    : TracedException(location)
{
    *this << Core::TagErrorCode(code);
}

SerializationException::SerializationException(const Core::SourceLocation& location) : TracedException(location) {}
SerializationException::SerializationException(const Core::SourceLocation& location, const boost::exception_ptr& nested)
    : TracedException(location, nested)
{
}

StringConversionException::StringConversionException(const Core::SourceLocation& location) : TracedException(location) {}

ConfigurationErrorsException::ConfigurationErrorsException(const Core::SourceLocation& location,
                                                           const boost::exception_ptr& nested)
    : TracedException(location, nested)
{
}

void ThrowRuntimeException(const Core::SourceLocation& location, const boost::system::error_code& code)
{
    // operator<< returns a reference of the left operand's own type, so the thrown copy is still a
    // RuntimeException and keeps the trace and the code.
    throw RuntimeException(location) << Core::TagErrorCode(code);
}

void ThrowRuntimeException(const Core::SourceLocation& location, const std::string& message)
{
    // The message becomes one part of the text that what() builds, not the whole of it.
    throw RuntimeException(location) << TagErrorMessage(message);
}

void ThrowFormatException(const Core::SourceLocation& location)
{
    // Attaches neither message nor code: the text shows only the location, the type and, if one
    // was taken, the stack trace.
    throw FormatException(location);
}

void ThrowFormatException(const Core::SourceLocation& location, const boost::system::error_code& code)
{
    throw FormatException(location) << Core::TagErrorCode(code);
}

void ThrowFilesystemException(const Core::SourceLocation& location, const boost::system::error_code& code,
                              const boost::filesystem::path& path)
{
    // The constructor has attached the code already, so only the path is added; by rank the text
    // prints the code (200) before the path (500).
    throw FilesystemException(location, code) << TagErrorPath(path);
}

} // namespace Utility
} // namespace Tavrin
