#pragma once

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <exception>
#include <string>

namespace Tavrin {
namespace Core {

struct SourceLocation;

// Root of every exception of the system. what() builds the full diagnostic text
// (throw location, type, attached error infos, stack trace, nested exception; see
// DiagnosticText.h) on its first call and returns that cached text afterwards, so
// infos attached after the first what() do not show in it. what() never throws, and
// threads may call it at once on one shared exception (one exception_ptr rethrown
// on several threads): the first finished text is kept, and every caller gets it.
class BaseException : public virtual std::exception, public virtual boost::exception
{
public:
    BaseException() = default;
    BaseException(const BaseException& other);
    BaseException& operator=(const BaseException& other);
    ~BaseException() noexcept override;
    const char* what() const noexcept override;

private:
    // Null until the first what(); then set once, for good.
    mutable std::atomic<const std::string*> m_diagnosticText{nullptr};
};

typedef boost::error_info<struct TagErrorCode_, boost::system::error_code> TagErrorCode;

// "<category's message> (<category name>:<value>)".
std::string to_string(const TagErrorCode& info);

// Copies the location into the boost base (the line narrowed to int).
void SetThrowLocation(boost::exception& exception, const SourceLocation& location);

// Whether the exception is a boost::exception carrying a TagErrorCode.
bool HasErrorCode(const std::exception& exception);
// The attached code; only after HasErrorCode returned true.
const boost::system::error_code& GetErrorCode(const std::exception& exception);
// The attached code, or null.
const boost::system::error_code* GetErrorCodeInfo(const std::exception& exception);

} // namespace Core
} // namespace Tavrin
