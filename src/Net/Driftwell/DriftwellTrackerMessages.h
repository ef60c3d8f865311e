#pragma once

// The tracker's two messages. A report goes as one compact JSON object with the
// members in ascending order of their names and a final line break: "peerId",
// "bytesRemaining", "downloadedHttpBytes", "downloadedPeerBytes",
// "uploadedPeerBytes", "peerCount", and "started", "stopped" and "completed" as true
// only while that event waits to be reported (never as false). The answer is one
// object with "peers" (an array of non-empty peer ids; missing or null is empty)
// and "updateInterval" (an ISO-8601 duration text, PT30S).

#include "Json/JsonSerializationTraits.h"

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Driftwell {

struct TrackerRequest
{
    std::string peerId;
    std::uint64_t bytesRemaining = 0;
    std::uint64_t downloadedHttpBytes = 0;
    std::uint64_t downloadedPeerBytes = 0;
    std::uint64_t uploadedPeerBytes = 0;
    bool started = false;
    bool stopped = false;
    bool completed = false;
    std::uint32_t peerCount = 0;
};

struct TrackerResponse
{
    std::vector<std::string> peers;
    // Whole seconds.
    std::uint64_t updateInterval = 0;
};

// The most peer ids one answer may list; a tracker naming more is refused rather
// than letting its list grow the file's candidate table without bound.
constexpr std::size_t MaxTrackerPeers = 10000;
// The longest peer id accepted from a tracker.
constexpr std::size_t MaxTrackerPeerIdSize = 1024;

::Json::Value SerializeTrackerRequest(const TrackerRequest& request);

// Throws Utility::SerializationException when the value is not an object, "peers"
// is neither an array nor null, holds an element that is not a non-empty string (or
// more than MaxTrackerPeers elements, or one longer than MaxTrackerPeerIdSize), or
// "updateInterval" is missing, not a string or not a duration (the duration
// reader's FormatException nested).
TrackerResponse DeserializeTrackerResponse(const ::Json::Value& value);

} // namespace Driftwell
} // namespace Net

namespace Json {

template <>
struct JsonSerializationTraits<Net::Driftwell::TrackerRequest>
{
    static ::Json::Value Serialize(const Net::Driftwell::TrackerRequest& request)
    {
        return Net::Driftwell::SerializeTrackerRequest(request);
    }
};

template <>
struct JsonSerializationTraits<Net::Driftwell::TrackerResponse>
{
    static Net::Driftwell::TrackerResponse Deserialize(const ::Json::Value& value)
    {
        return Net::Driftwell::DeserializeTrackerResponse(value);
    }
};

} // namespace Json
} // namespace Tavrin
