/*
 * Builds the assertion text completely before attaching it, since a tag holds one value; a null
 * expression leaves just the prefix, a null message adds no second line.
 */
#include "Utility/Exceptions/XAssertion.h"

namespace Tavrin {
namespace Utility {

XAssertion::XAssertion(const Core::SourceLocation& location, const char* expression, const char* message)
    : TracedException(location)
{
    std::string text = "Assertion failed: ";
    if (expression != nullptr)
        text += expression;
    if (message != nullptr)
    {
        text += '\n';
        text += message;
    }
    *this << TagErrorMessage(text);
}

} // namespace Utility
} // namespace Tavrin
