// The loopback link's frame reader on arbitrary bytes from the host: every input
// ends the reading with exactly one error call after its messages; feeding it in
// chunks of many sizes gives the same messages as feeding it whole; a payload is
// never larger than its header said nor than the input; and the receive buffer never
// grows past the largest payload the reader keeps.
#include "IO/Channels/ManagedStreamChannel.h"
#include "Tavrin.Corvath/RemoteControl/MessageChannelReader.h"
#include "Tavrin.Corvath/RemoteControl/ScriptedStreamChannel.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using Tavrin::RemoteControl::MessageChannelReader;
using Tavrin::RemoteControl::RCMessageHeader;

// Byte by byte splits a header in every place it can be split; 3 splits it unevenly
// with more than one byte at a time; 97 falls across payloads. A header may announce
// up to 16 MiB, which the reader then holds, and under the address sanitizer each
// such allocation costs milliseconds: so the feeds are few.
const std::size_t Chunks[] = {1, 3, 97};

std::string Feed(const std::string& input, std::size_t chunk)
{
    // One service for every run: making one costs more than most inputs.
    static Tavrin::IO::io_service service;
    service.restart();
    const auto raw = boost::make_shared<Tavrin::Testing::ScriptedStreamChannel>(service, input, chunk);
    const auto reader =
        boost::make_shared<MessageChannelReader>(boost::make_shared<Tavrin::IO::Channels::ManagedStreamChannel>(raw));
    std::string log;
    int ends = 0;
    std::size_t delivered = 0;
    reader->Start([&](const boost::system::error_code& error, RCMessageHeader::RCMessageType type,
                      const Tavrin::Utility::ConstBufferDescriptor& payload) {
        if (ends != 0)
            std::abort();
        if (error)
        {
            if (type != 0 || payload.size != 0)
                std::abort();
            ++ends;
            return;
        }
        delivered += payload.size + RCMessageHeader::HeaderSize;
        if (payload.size > MessageChannelReader::MaxPayloadSize || delivered > input.size())
            std::abort();
        log += "|" + std::to_string(type) + ":" +
               std::string(reinterpret_cast<const char*>(payload.data), payload.size);
    });
    service.run();
    if (ends != 1 ||
        reader->GetBufferSize() > std::max(MessageChannelReader::InitialBufferSize, MessageChannelReader::MaxPayloadSize))
        std::abort();
    return log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string whole = Feed(input, input.size() + 1);
    for (const std::size_t chunk : Chunks)
        if (chunk < input.size() && Feed(input, chunk) != whole)
            std::abort();
    return 0;
}
