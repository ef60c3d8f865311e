// The duration reader on arbitrary text: a number of seconds or FormatException,
// nothing else; an accepted text has the form P...[T...].
#include "Json/Duration.h"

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
        Tavrin::Json::Duration::JsonDurationToSeconds(text);
    }
    catch (const Tavrin::Utility::FormatException&)
    {
        return 0;
    }
    if (text.empty() || text[0] != 'P' || text.find_first_not_of("0123456789PYMDTHS") != std::string::npos)
        std::abort();
    return 0;
}
