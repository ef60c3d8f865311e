/*
 * Writes the ICE agent's candidate and pair events at Debug, padding the event word so that the
 * texts after it line up.
 */
#include "Net/Ice/IceEventLog.h"

#include "Utility/Logging/LogAt.h"


namespace Tavrin {
namespace Net {
namespace Ice {

const char* const IceLogNamespace = "Tavrin.Library.Net.Ice";

bool IsIceEventLogEnabled()
{
    return static_cast<bool>(Utility::LogAt{IceLogNamespace, Utility::LogLevel::Debug});
}

void LogIceEvent(const Utility::Utf8String& logPrefix, const char* word, const std::string& text)
{
    if (const Utility::LogAt log{IceLogNamespace, Utility::LogLevel::Debug})
    {
        std::string field(word);
        // "Local" gets nine blanks; a word of 14 or more characters is kept whole.
        if (field.size() < 14)
            field.append(14 - field.size(), ' ');
        log(logPrefix + " " + field + " " + text);
    }
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
