// UTF-8 to wide text on arbitrary bytes: it either throws StringConversionException
// or gives wide text that converts back to exactly the same bytes.

#include "Utility/Text/StringConversion.h"
#include "Utility/Exceptions/TracedException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try
    {
        const std::wstring wide = Tavrin::Utility::Utf8ToWide(text);
        if (wide.size() > size)
            std::abort();
        if (Tavrin::Utility::WideToMultiByte(wide) != text)
            std::abort();
    }
    catch (const Tavrin::Utility::StringConversionException&)
    {
    }
    return 0;
}
