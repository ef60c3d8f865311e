// The JSON reader on arbitrary bytes: it either parses or throws
// SerializationException, and what it parses writes out and reads back the same.
#include "Json/JsonText.h"

#include "Utility/Exceptions/TracedException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value value;
    try
    {
        value = Tavrin::Json::StringToJson(text);
    }
    catch (const Tavrin::Utility::SerializationException&)
    {
        return 0;
    }
    const std::string written = Tavrin::Json::JsonToString(value);
    if (written.empty() || written.back() != '\n')
        std::abort();
    // Our own text must parse again (NaN and infinities cannot come out of the reader).
    const Json::Value reread = Tavrin::Json::StringToJson(written);
    if (Tavrin::Json::JsonToString(reread) != written)
        std::abort();
    return 0;
}
