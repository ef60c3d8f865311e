/*
 * Builds a local file name character by character, so that the length limit never splits one.
 */
#include "Endpoint/Driftwell/DriftwellLocalFileName.h"

#include "Utility/Text/StringConversion.h"

namespace Tavrin {
namespace Endpoint {

std::string DriftwellLocalFileName(const std::wstring& fileName)
{
    std::string name;
    for (const wchar_t c : fileName)
    {
        const bool unsafe = c == L'/' || c < 0x20 || c == 0x7f;
        const std::string character = unsafe ? std::string("_") : Utility::WideToMultiByte(std::wstring(1, c));
        // With 199 bytes used, a two-byte character would make 201, so the name ends there.
        if (name.size() + character.size() > MaxLocalFileNameBytes)
            break;
        name += character;
    }
    if (name == "." || name == "..")
        name.assign(name.size(), '_');
    return name;
}

} // namespace Endpoint
} // namespace Tavrin
