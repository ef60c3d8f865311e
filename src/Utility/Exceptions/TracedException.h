#pragma once

// The exception family of the system. Every component throws a subclass of
// TracedException built on the throw site's location (TAVRIN_SOURCE_LOCATION);
// the throw functions below build, attach and throw in one call. Further infos
// are attached with operator<< (ErrorInfoTags.h), one value per tag.

#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/ErrorInfoTags.h"
#include "Utility/Exceptions/SourceLocation.h"

#include <boost/exception_ptr.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace Utility {

// Records the throw location and a stack trace of the constructing thread
// (TagErrorStackTrace); the second form also attaches the nested exception
// (boost::errinfo_nested_exception). The trace costs one backtrace() per
// exception; its frames are turned into text only if what() is called.
class TracedException : public virtual Core::BaseException
{
public:
    explicit TracedException(const Core::SourceLocation& location);
    TracedException(const Core::SourceLocation& location, const boost::exception_ptr& nested);
};

class RuntimeException : public TracedException
{
public:
    explicit RuntimeException(const Core::SourceLocation& location);
};

class FormatException : public TracedException
{
public:
    explicit FormatException(const Core::SourceLocation& location);
};

class FilesystemException : public TracedException
{
public:
    FilesystemException(const Core::SourceLocation& location, const boost::system::error_code& code);
};

class SerializationException : public TracedException
{
public:
    explicit SerializationException(const Core::SourceLocation& location);
    SerializationException(const Core::SourceLocation& location, const boost::exception_ptr& nested);
};

class StringConversionException : public TracedException
{
public:
    explicit StringConversionException(const Core::SourceLocation& location);
};

class ConfigurationErrorsException : public TracedException
{
public:
    ConfigurationErrorsException(const Core::SourceLocation& location, const boost::exception_ptr& nested);
};

[[noreturn]] void ThrowRuntimeException(const Core::SourceLocation& location, const boost::system::error_code& code);
[[noreturn]] void ThrowRuntimeException(const Core::SourceLocation& location, const std::string& message);
[[noreturn]] void ThrowFormatException(const Core::SourceLocation& location);
[[noreturn]] void ThrowFormatException(const Core::SourceLocation& location, const boost::system::error_code& code);
[[noreturn]] void ThrowFilesystemException(const Core::SourceLocation& location, const boost::system::error_code& code,
                                           const boost::filesystem::path& path);

} // namespace Utility
} // namespace Tavrin
