/*
 * Lends out the strings' own storage as a null-terminated pointer array; an empty string gives a
 * pointer to its terminating NUL.
 */
#include "Platform/ExecVector.h"

namespace Tavrin {
namespace Platform {

std::vector<char*> ExecVector(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace Platform
} // namespace Tavrin
