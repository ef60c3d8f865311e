/*
 * Caches an exception's diagnostic text behind one atomic pointer and looks up the error infos
 * attached to it. The text comes from BuildDiagnosticText, and each object owns its own string
 * until destruction. The error-code helpers accept any std::exception and find out at run time
 * whether it can carry infos.
 */
#include "Utility/Exceptions/BaseException.h"

#include "Utility/Exceptions/DiagnosticText.h"
#include "Utility/Exceptions/SourceLocation.h"

#include <boost/exception/get_error_info.hpp>

namespace Tavrin {
namespace Core {

namespace {

// A deep copy, null for null: each exception deletes its own string, so a shared pointer would be
// freed twice.
const std::string* CopyText(const std::atomic<const std::string*>& text)
{
    const std::string* value = text.load(std::memory_order_acquire);
    return value != nullptr ? new std::string(*value) : nullptr;
}

} // namespace

// A copy takes a finished text along, so infos attached to the copy afterwards do not show in it.
BaseException::BaseException(const BaseException& other)
    : std::exception(other), boost::exception(other), m_diagnosticText(CopyText(other.m_diagnosticText))
{
}

BaseException& BaseException::operator=(const BaseException& other)
{
    if (this != &other)
    {
        boost::exception::operator=(other);
        // The old text is deleted here, so pointers that this object's what() returned earlier
        // become invalid.
        delete m_diagnosticText.exchange(CopyText(other.m_diagnosticText), std::memory_order_acq_rel);
    }
    return *this;
}

BaseException::~BaseException() noexcept
{
    delete m_diagnosticText.load(std::memory_order_acquire);
}

const char* BaseException::what() const noexcept
{
    const std::string* text = m_diagnosticText.load(std::memory_order_acquire);
    if (text == nullptr)
    {
        const std::string* built = nullptr;
        try
        {
            built = new std::string(BuildDiagnosticText(*this, false));
        }
        catch (...)
        {
            // Out of memory, as a rule: the text cannot be built now; a later call tries again.
            return "Tavrin::Core::BaseException (no diagnostic text available)";
        }
        // Two threads may build the text at once: the first to store it wins, and
        // the other drops its own copy.
        if (m_diagnosticText.compare_exchange_strong(text, built, std::memory_order_acq_rel, std::memory_order_acquire))
            text = built;
        else
            delete built;
    }
    // A lost exchange has loaded the winner's pointer into text, so it is non-null on every path
    // here.
    return text->c_str();
}

// Value 2 of the generic category gives "No such file or directory (generic:2)".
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
    // A cross cast: the two bases are unrelated, so only the run-time type tells whether the
    // object has both.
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
