// The tracker answer reader on arbitrary text: an answer within its limits or
// SerializationException, nothing else.
#include "Json/JsonText.h"
#include "Net/Driftwell/DriftwellTrackerMessages.h"
#include "Utility/Exceptions/TracedException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Parsing the text and reading the answer share one try block, so a SerializationException from
// either is a normal end, while an exception of another type escapes and stops the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try
    {
        const Tavrin::Net::Driftwell::TrackerResponse response =
            Tavrin::Net::Driftwell::DeserializeTrackerResponse(Tavrin::Json::StringToJson(text));
        if (response.peers.size() > Tavrin::Net::Driftwell::MaxTrackerPeers)
            std::abort();
        // An answer with no peers passes; each id present must have 1 to MaxTrackerPeerIdSize
        // bytes.
        for (const std::string& peer : response.peers)
            if (peer.empty() || peer.size() > Tavrin::Net::Driftwell::MaxTrackerPeerIdSize)
                std::abort();
    }
    catch (const Tavrin::Utility::SerializationException&)
    {
    }
    return 0;
}
