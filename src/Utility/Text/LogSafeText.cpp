/*
 * Cuts outside text to a byte limit, escapes its control bytes and notes the full length if it was
 * cut.
 */
#include "Utility/Text/LogSafeText.h"

#include "Utility/Text/HexEncoding.h"

namespace Tavrin {
namespace Utility {

std::string LogSafeText(const std::string& text, std::size_t maxBytes)
{
    std::size_t kept = text.size();
    if (kept > maxBytes)
    {
        // text[kept] is the first byte dropped, so a continuation byte there means the cut splits
        // a character. Three steps back are enough for UTF-8 and keep a run of stray continuation
        // bytes from using up the text.
        kept = maxBytes;
        // Continuation bytes belong to the sequence before them.
        for (int back = 0; back < 3 && kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80; ++back)
            --kept;
    }
    std::string safe;
    // Only an estimate: the limit counts input bytes, and each escaped byte grows to 4 characters.
    safe.reserve(kept + 16);
    for (std::size_t i = 0; i < kept; ++i)
    {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            safe += "\\x" + FormatHexByte(byte);
        else
            safe += static_cast<char>(byte);
    }
    if (kept < text.size())
        safe += "... (" + std::to_string(text.size()) + " bytes)";
    return safe;
}

} // namespace Utility
} // namespace Tavrin
