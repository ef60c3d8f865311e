#pragma once

// UTF-8 JSON text to and from jsoncpp values, for the documents exchanged with
// services and kept in the local database.

#include "Utility/Text/StringTypes.h"

#include <json/value.h>

#include <cstddef>

namespace Tavrin {
namespace Json {

// The longest text StringToJson accepts. A parsed document costs several times its
// text in memory, so outside input is refused above this before parsing starts.
constexpr std::size_t MaxJsonTextSize = 64 * 1024 * 1024;

// Parses the whole text as one JSON value of any kind (not only an object or an
// array). Comments are allowed and kept with the values; white space and comments
// may follow the value, anything else may not. Nesting is limited to 1000 levels.
// Throws Utility::SerializationException, with the throw location only, for text
// that is not such a document or is longer than MaxJsonTextSize.
::Json::Value StringToJson(const Utility::Utf8String& text);

// The compact text of the value: no indentation and no blank between tokens, object
// members in ascending order of their names, non-ASCII text as UTF-8 (only control
// characters, quotes and backslashes are escaped), comments left out, and a final
// "\n" that callers keep when they store or send the text.
Utility::Utf8String JsonToString(const ::Json::Value& value);

} // namespace Json
} // namespace Tavrin
