// Base64Decode on arbitrary text: it either throws FormatException or returns bytes
// whose encoding is exactly the text it was given.

#include "Utility/Text/Base64.h"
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
        const Tavrin::Utility::SimpleBuffer bytes = Tavrin::Utility::Base64Decode(text);
        if (bytes.GetSize() > Tavrin::Utility::Base64BytesForLength(size))
            std::abort();
        if (Tavrin::Utility::Base64Encode(bytes) != text)
            std::abort();
    }
    catch (const Tavrin::Utility::FormatException&)
    {
    }
    return 0;
}
