// The file metadata reader on arbitrary text: a record or one of the failures it
// documents, nothing else; an accepted record written and read again is the same.
#include "Json/JsonText.h"
#include "Net/Driftwell/JsonSerializationDownloadFileMetadata.h"
#include "Utility/Exceptions/TracedException.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string written;
    try
    {
        const Tavrin::Net::Driftwell::DownloadFileMetadata metadata =
            Tavrin::Net::Driftwell::DeserializeFileMetadata(Tavrin::Json::StringToJson(text));
        if (metadata.GetPieceLength() == 0 ||
            metadata.GetPieceLength() > Tavrin::Net::Driftwell::DownloadFileMetadata::MaxPieceLength ||
            metadata.GetPieceHashes()->GetSize() != metadata.GetPieceCount() * metadata.GetHashLength())
            std::abort();
        written = Tavrin::Json::JsonToString(Tavrin::Net::Driftwell::SerializeFileMetadata(metadata));
    }
    catch (const Tavrin::Utility::FormatException&)
    {
        return 0;
    }
    catch (const Tavrin::Utility::SerializationException&)
    {
        return 0;
    }
    catch (const Tavrin::Utility::StringConversionException&)
    {
        return 0;
    }
    catch (const ::Json::Exception&)
    {
        return 0; // a member of a type the reader cannot convert, such as a negative length
    }
    const std::string again = Tavrin::Json::JsonToString(
        Tavrin::Net::Driftwell::SerializeFileMetadata(Tavrin::Net::Driftwell::DeserializeFileMetadata(Tavrin::Json::StringToJson(written))));
    if (again != written)
        std::abort();
    return 0;
}
