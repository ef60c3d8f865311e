#include "Json/JsonText.h"

#include "Utility/Exceptions/TracedException.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <sstream>

namespace Tavrin {
namespace Json {

namespace {

// The features of jsoncpp's classic Reader (comments allowed and collected, any value
// at the root, no trailing commas, no single quotes, last duplicate key wins) with one
// difference: text after the value is refused instead of silently ignored, so that
// "1 2" or a document with junk appended does not pass as valid.
std::unique_ptr<::Json::CharReader> MakeReader()
{
    ::Json::CharReaderBuilder builder;
    ::Json::Value& settings = builder.settings_;
    settings["collectComments"] = true;
    settings["allowComments"] = true;
    settings["allowTrailingCommas"] = false;
    settings["strictRoot"] = false;
    settings["allowDroppedNullPlaceholders"] = false;
    settings["allowNumericKeys"] = false;
    settings["allowSingleQuotes"] = false;
    settings["stackLimit"] = 1000;
    settings["failIfExtra"] = true;
    settings["rejectDupKeys"] = false;
    settings["allowSpecialFloats"] = false;
    settings["skipBom"] = false;
    return std::unique_ptr<::Json::CharReader>(builder.newCharReader());
}

// The output of the 0.6 series' FastWriter, which wrote non-ASCII text as UTF-8;
// jsoncpp 1.9's FastWriter escapes it as \u sequences instead, so the stream writer
// is configured to match the older text.
std::unique_ptr<::Json::StreamWriter> MakeWriter()
{
    ::Json::StreamWriterBuilder builder;
    ::Json::Value& settings = builder.settings_;
    settings["indentation"] = "";
    settings["commentStyle"] = "None";
    settings["emitUTF8"] = true;
    settings["enableYAMLCompatibility"] = false;
    settings["dropNullPlaceholders"] = false;
    settings["useSpecialFloats"] = false;
    settings["precision"] = 17;
    settings["precisionType"] = "significant";
    return std::unique_ptr<::Json::StreamWriter>(builder.newStreamWriter());
}

} // namespace

::Json::Value StringToJson(const Utility::Utf8String& text)
{
    if (text.size() > MaxJsonTextSize)
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);

    ::Json::Value root;
    bool parsed = false;
    try
    {
        const std::unique_ptr<::Json::CharReader> reader = MakeReader();
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
    }
    catch (const ::Json::Exception&)
    {
        // The reader throws instead of failing when nesting passes its stack limit.
        parsed = false;
    }
    if (!parsed)
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    return root;
}

Utility::Utf8String JsonToString(const ::Json::Value& value)
{
    std::ostringstream out;
    MakeWriter()->write(value, &out);
    out << '\n';
    return out.str();
}

} // namespace Json
} // namespace Tavrin
