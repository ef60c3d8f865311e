/*
 * Builds an exception's diagnostic text: a header with throw location and type, then the output of
 * printers that each append one error info if it is present. Printers() merges the built-in table
 * with the printers registered at run time and sorts them by rank anew for each text. The
 * nested-exception printer rethrows the held exception and comes back to BuildDiagnosticText,
 * directly or through what(), so a chain of causes nests with growing indentation. The registry is
 * shared between threads and is read and changed under its mutex.
 */
#include "Utility/Exceptions/DiagnosticText.h"

#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/ErrorInfoTags.h"

#include <boost/core/demangle.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>

#include <algorithm>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace Tavrin {
namespace Core {

namespace {

struct RankedPrinter
{
    int rank;
    ErrorInfoPrinter printer;
};

std::mutex& RegistryMutex()
{
    // Never deleted, so texts can still be built while static objects are destroyed at exit; the
    // same holds for the vector below.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// Use the returned vector only while holding RegistryMutex().
std::vector<RankedPrinter>& Registered()
{
    static std::vector<RankedPrinter>* printers = new std::vector<RankedPrinter>;
    return *printers;
}

void AppendExceptionType(const boost::exception& exception, std::string& text)
{
    // boost's own form is the bare type name; the line end keeps it apart from
    // the info that follows.
    if (const std::type_info* const* type = boost::get_error_info<boost::original_exception_type>(exception))
    {
        text += boost::core::demangle((*type)->name());
        text += '\n';
    }
}

// Two blanks after every line break that more text follows.
std::string Indent(const std::string& text)
{
    std::string indented;
    indented.reserve(text.size() + text.size() / 16);
    bool lineStart = false;
    for (char c : text)
    {
        // The blanks wait for the next character, so a final line break gets none: "a\nb\n"
        // becomes "a\n  b\n".
        if (lineStart)
            indented += "  ";
        indented += c;
        lineStart = c == '\n';
    }
    return indented;
}

std::string NestedExceptionText(const boost::exception_ptr& nested)
{
    if (!nested)
        return "<empty>";
    try
    {
        // Rethrowing gives access to the object inside the pointer. The order of the handlers
        // matters: a BaseException is also a boost::exception and would otherwise be caught by the
        // second one.
        boost::rethrow_exception(nested);
    }
    catch (const BaseException& exception)
    {
        // Its what() is this very text already.
        return exception.what();
    }
    catch (const boost::exception& exception)
    {
        // One of ours that boost copied into the pointer without its type
        // (boost::unknown_exception): same layout as our own text. Anything else
        // keeps boost's text, which shows every info it carries.
        if (boost::get_error_info<Utility::TagErrorStackTrace>(exception) != nullptr)
            return BuildDiagnosticText(exception, true);
        return boost::diagnostic_information(exception, true);
    }
    catch (const std::exception& exception)
    {
        return boost::diagnostic_information(exception, true);
    }
    catch (...)
    {
    }
    // Reached for an object of neither exception base, such as a thrown int.
    return "No diagnostic information available.";
}

void AppendNestedException(const boost::exception& exception, std::string& text)
{
    if (const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(exception))
    {
        text += '[';
        // The tag struct is only declared, and typeid needs a complete class, so it is applied to
        // the pointer type; the printed name therefore ends in "*".
        text += boost::core::demangle(typeid(boost::errinfo_nested_exception_*).name());
        text += "] = ";
        // The added line break starts the nested text on a line of its own: "A\nB\n" is appended
        // as "\n  A\n  B\n".
        text += Indent('\n' + NestedExceptionText(*nested));
        text += '\n';
    }
}

std::vector<RankedPrinter> Printers()
{
    std::vector<RankedPrinter> printers = {
        {ErrorInfoRankExceptionType, &AppendExceptionType},
        {ErrorInfoRankErrorCode, &AppendErrorInfo<TagErrorCode>},
        {ErrorInfoRankMessage, &AppendErrorInfo<Utility::TagErrorMessage>},
        {ErrorInfoRankPath, &AppendErrorInfo<Utility::TagErrorPath>},
        {ErrorInfoRankStackTrace, &AppendErrorInfo<Utility::TagErrorStackTrace>},
        {ErrorInfoRankNestedException, &AppendNestedException},
    };
    {
        // Entries are copied under the lock and run after its release. A nested exception's text
        // comes through here again on the same thread, which must not lock a std::mutex it already
        // holds.
        std::lock_guard<std::mutex> lock(RegistryMutex());
        printers.insert(printers.end(), Registered().begin(), Registered().end());
    }
    // Stable, so at equal rank the built-in printers come first, then the registered ones in their
    // order of registration.
    std::stable_sort(printers.begin(), printers.end(),
                     [](const RankedPrinter& a, const RankedPrinter& b) { return a.rank < b.rank; });
    return printers;
}

} // namespace

void RegisterErrorInfoPrinter(int rank, ErrorInfoPrinter printer)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    std::vector<RankedPrinter>& printers = Registered();
    for (const RankedPrinter& registered : printers)
    {
        // Compared by function address alone: registering a printer again with another rank keeps
        // the first rank.
        if (registered.printer == printer)
            return;
    }
    printers.push_back(RankedPrinter{rank, printer});
}

std::string BuildDiagnosticText(const boost::exception& exception, bool withWhat)
{
    std::string text;
    const char* const* file = boost::get_error_info<boost::throw_file>(exception);
    const int* line = boost::get_error_info<boost::throw_line>(exception);
    const char* const* function = boost::get_error_info<boost::throw_function>(exception);
    if (file == nullptr && line == nullptr && function == nullptr)
        text += "Throw location unknown (consider using BOOST_THROW_EXCEPTION)\n";
    else
    {
        if (file != nullptr)
        {
            text += *file;
            if (line != nullptr)
            {
                text += '(';
                text += std::to_string(*line);
                text += "): ";
            }
        }
        text += "Throw in function ";
        text += function != nullptr ? *function : "(unknown)";
        text += '\n';
    }

    text += "Dynamic exception type: ";
    text += boost::core::demangle(typeid(exception).name());
    text += '\n';

    // Must be false for a BaseException whose text is not cached yet: its what() calls this
    // function, and asking for it here would recurse without end.
    if (withWhat)
    {
        if (const std::exception* standard = dynamic_cast<const std::exception*>(&exception))
        {
            const char* what = standard->what();
            text += "std::exception::what: ";
            text += what != nullptr ? what : "(null)";
            text += '\n';
        }
    }

    for (const RankedPrinter& printer : Printers())
        printer.printer(exception, text);
    return text;
}

} // namespace Core
} // namespace Tavrin
