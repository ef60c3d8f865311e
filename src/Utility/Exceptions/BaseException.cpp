#include "Utility/Exceptions/BaseException.h"

#include "Utility/Exceptions/DiagnosticText.h"
#include "Utility/Exceptions/SourceLocation.h"

#include <boost/exception/get_error_info.hpp>

namespace Tavrin {
namespace Core {

BaseException::~BaseException() noexcept = default;

const char* BaseException::what() const noexcept
{
    if (m_diagnosticText.empty())
    {
        try
        {
            m_diagnosticText = BuildDiagnosticText(*this, false);
        }
        catch (...)
        {
            // Out of memory, as a rule: the text cannot be built now; a later call tries again.
            return "Tavrin::Core::BaseException (no diagnostic text available)";
        }
    }
    return m_diagnosticText.c_str();
}

std::string to_string(const TagErrorCode& info)
{
    const boost::system::error_code& code = info.value();
    std::string text = code.message();
    text += " (";
    text += code.category().name();
    text += ':';
    text += std::to_string(code.value());
    text += ')';
    return text;
}

void SetThrowLocation(boost::exception& exception, const SourceLocation& location)
{
    exception << boost::throw_function(location.function) << boost::throw_file(location.file)
              << boost::throw_line(static_cast<int>(location.line));
}

const boost::system::error_code* GetErrorCodeInfo(const std::exception& exception)
{
    const boost::exception* boostException = dynamic_cast<const boost::exception*>(&exception);
    if (boostException == nullptr)
        return nullptr;
    return boost::get_error_info<TagErrorCode>(*boostException);
}

bool HasErrorCode(const std::exception& exception)
{
    return GetErrorCodeInfo(exception) != nullptr;
}

const boost::system::error_code& GetErrorCode(const std::exception& exception)
{
    return *GetErrorCodeInfo(exception);
}

} // namespace Core
} // namespace Tavrin
