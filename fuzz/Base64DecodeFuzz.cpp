// Base64Decode on arbitrary text: it either throws FormatException or returns bytes
// whose encoding is the text it was given, but for the unused low bits of the
// character before the padding, which the decoder drops.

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
        const std::string encoded = Tavrin::Utility::Base64Encode(bytes);
        if (encoded.size() != text.size())
            std::abort();
        const std::size_t padding = text.size() - 1 - text.find_last_not_of('=');
        for (std::size_t i = 0; i < text.size(); ++i)
            if (encoded[i] != text[i] && (padding == 0 || i != text.size() - 1 - padding))
                std::abort();
    }
    catch (const Tavrin::Utility::FormatException&)
    {
    }
    return 0;
}
