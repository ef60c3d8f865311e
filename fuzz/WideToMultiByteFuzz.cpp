// Wide text to UTF-8 on arbitrary 32-bit values: it either throws
// StringConversionException or gives UTF-8 that converts back to the same text.

#include "Utility/Text/StringConversion.h"
#include "Utility/Exceptions/TracedException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::wstring wide(size / sizeof(wchar_t), L'\0');
    if (!wide.empty())
        std::memcpy(&wide[0], data, wide.size() * sizeof(wchar_t));
    try
    {
        const std::string utf8 = Tavrin::Utility::WideToMultiByte(wide);
        if (utf8.size() > 4 * wide.size())
            std::abort();
        if (Tavrin::Utility::MultiByteToWide(utf8) != wide)
            std::abort();
    }
    catch (const Tavrin::Utility::StringConversionException&)
    {
    }
    return 0;
}
