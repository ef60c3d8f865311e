#pragma once

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/system/error_code.hpp>

#include <exception>
#include <string>

namespace Tavrin {
namespace Core {

struct SourceLocation;

// Root of every exception of the system. what() builds the full diagnostic text
// (throw location, type, attached error infos, nested exception, stack trace)
// on its first call and returns the cached text afterwards.
class BaseException : public virtual std::exception, public virtual boost::exception
{
public:
    ~BaseException() noexcept override;
    const char* what() const noexcept override;

private:
    mutable std::string m_diagnosticText;
};

typedef boost::error_info<struct TagErrorCode_, boost::system::error_code> TagErrorCode;

void SetThrowLocation(boost::exception& exception, const SourceLocation& location);

bool HasErrorCode(const std::exception& exception);
const boost::system::error_code& GetErrorCode(const std::exception& exception);
const boost::system::error_code* GetErrorCodeInfo(const std::exception& exception);

} // namespace Core
} // namespace Tavrin
