#pragma once

#include "Utility/Text/StringTypes.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

// The log namespace of the ICE agent's lines.
extern const char* const IceLogNamespace;

// Whether candidate and pair events are written (Debug in the ICE namespace).
bool IsIceEventLogEnabled();

// One candidate or pair event at Debug: the prefix, a blank, the word
// left-justified in 14 characters, a blank and the object's text.
void LogIceEvent(const Utility::Utf8String& logPrefix, const char* word, const std::string& text);

} // namespace Ice
} // namespace Net
} // namespace Tavrin
