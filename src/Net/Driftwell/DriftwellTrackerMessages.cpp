/*
 * Converts the tracker's messages to and from JSON values. Writing is a plain copy of the counters
 * plus the events that are set. Reading checks each member before using it and reports every
 * refusal of its own as a SerializationException, so an answer is taken whole or not at all.
 */
#include "Net/Driftwell/DriftwellTrackerMessages.h"

#include "Json/Duration.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/exception_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

::Json::Value SerializeTrackerRequest(const TrackerRequest& request)
{
    ::Json::Value value(::Json::objectValue);
    value["peerId"] = request.peerId;
    // The cast picks one constructor of the JSON value; where std::uint64_t is a different type
    // from Json::UInt64, the call would be ambiguous without it.
    value["bytesRemaining"] = ::Json::Value(static_cast<::Json::UInt64>(request.bytesRemaining));
    value["downloadedHttpBytes"] = ::Json::Value(static_cast<::Json::UInt64>(request.downloadedHttpBytes));
    value["downloadedPeerBytes"] = ::Json::Value(static_cast<::Json::UInt64>(request.downloadedPeerBytes));
    value["uploadedPeerBytes"] = ::Json::Value(static_cast<::Json::UInt64>(request.uploadedPeerBytes));
    value["peerCount"] = ::Json::Value(static_cast<::Json::UInt>(request.peerCount));
    if (request.started)
        value["started"] = true;
    if (request.stopped)
        value["stopped"] = true;
    if (request.completed)
        value["completed"] = true;
    return value;
}

TrackerResponse DeserializeTrackerResponse(const ::Json::Value& value)
{
    // Checked first, because looking up a member by name is only valid on an object or null.
    if (!value.isObject())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    TrackerResponse response;
    const ::Json::Value& peers = value["peers"];
    if (!peers.isNull())
    {
        // The count is tested before the reserve, so a long list costs no allocation here. 10000
        // ids pass and 10001 are refused.
        if (!peers.isArray() || peers.size() > MaxTrackerPeers)
            Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
        response.peers.reserve(peers.size());
        for (::Json::Value::ArrayIndex i = 0; i < peers.size(); ++i)
        {
            const ::Json::Value& peer = peers[i];
            if (!peer.isString())
                Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
            std::string id = peer.asString();
            // The size is in bytes: 1024 passes, 1025 does not. One bad id refuses the whole
            // answer.
            if (id.empty() || id.size() > MaxTrackerPeerIdSize)
                Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
            response.peers.push_back(std::move(id));
        }
    }
    const ::Json::Value& interval = value["updateInterval"];
    // A missing member reads as null, which is no string, so an answer without an interval is
    // refused even if its peers are fine.
    if (!interval.isString())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    try
    {
        response.updateInterval = Json::Duration::JsonDurationToSeconds(interval.asString());
    }
    catch (const Utility::FormatException&)
    {
        // DriftwellTrackerClient::HandleReply catches SerializationException for a bad answer, so
        // the format error is wrapped in one instead of passing through.
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION, boost::current_exception());
    }
    return response;
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
