// The tracker's report and answer as JSON: the report's exact bytes, and the
// answers the reader takes and refuses.
#include "Net/Driftwell/DriftwellTrackerMessages.h"

#include "Json/JsonText.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

using Net::Driftwell::TrackerRequest;
using Net::Driftwell::TrackerResponse;

TEST(DriftwellTrackerMessages, TheReportIsCompactSortedAndCarriesOnlyPendingFlags)
{
    TrackerRequest request;
    request.peerId = "agent-7";
    // The largest 64 bit value has to come out digit for digit, which it would not if it passed
    // through a double.
    request.bytesRemaining = 18446744073709551615u;
    request.downloadedHttpBytes = 3;
    request.downloadedPeerBytes = 4;
    request.uploadedPeerBytes = 5;
    request.peerCount = 4294967295u;
    // The flags were not set, and a flag that is false is left out rather than written as false.
    EXPECT_EQ(Json::JsonToString(Net::Driftwell::SerializeTrackerRequest(request)),
              "{\"bytesRemaining\":18446744073709551615,\"downloadedHttpBytes\":3,\"downloadedPeerBytes\":4,"
              "\"peerCount\":4294967295,\"peerId\":\"agent-7\",\"uploadedPeerBytes\":5}\n");
    // Each flag lands at its sorted place among the other keys: completed second, started and
    // stopped after peerId.
    request.started = request.stopped = request.completed = true;
    EXPECT_EQ(Json::JsonToString(Net::Driftwell::SerializeTrackerRequest(request)),
              "{\"bytesRemaining\":18446744073709551615,\"completed\":true,\"downloadedHttpBytes\":3,"
              "\"downloadedPeerBytes\":4,\"peerCount\":4294967295,\"peerId\":\"agent-7\",\"started\":true,"
              "\"stopped\":true,\"uploadedPeerBytes\":5}\n");
}

TEST(DriftwellTrackerMessages, AnswersTheReaderTakes)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> peers;
        std::uint64_t seconds;
    };
    // An empty, absent or null peer list all give no peers, and an unknown key is passed over. The
    // T tells minutes from months: PT1M is 60 seconds, while P1M is 2629746, a twelfth of a year
    // of 365.2425 days and not 30 days. P and PT without any component count as zero.
    const std::vector<Case> cases = {
        {"{\"peers\":[],\"updateInterval\":\"PT30S\"}", {}, 30},
        {"{\"updateInterval\":\"PT1M\"}", {}, 60},
        {"{\"peers\":null,\"updateInterval\":\"P1D\"}", {}, 86400},
        {"{\"peers\":[\"a\",\"b\"],\"updateInterval\":\"P1M\"}", {"a", "b"}, 2629746},
        {"{\"peers\":[\"a\"],\"updateInterval\":\"P\",\"other\":1}", {"a"}, 0},
        {"{\"peers\":[\"a\"],\"updateInterval\":\"PT\"}", {"a"}, 0},
    };
    for (const Case& c : cases)
    {
        const TrackerResponse response = Net::Driftwell::DeserializeTrackerResponse(Json::StringToJson(c.text));
        EXPECT_EQ(response.peers, c.peers) << c.text;
        EXPECT_EQ(response.updateInterval, c.seconds) << c.text;
    }
}

TEST(DriftwellTrackerMessages, AnswersTheReaderRefuses)
{
    // Valid in every respect but its length, so that only the limit on the number of peers can
    // refuse it.
    const std::string tooMany = [] {
        std::string text = "{\"updateInterval\":\"PT1S\",\"peers\":[";
        // The loop includes the limit itself, which gives one entry more than is allowed: p0, p1
        // and so on.
        for (std::size_t i = 0; i <= Net::Driftwell::MaxTrackerPeers; ++i)
            text += (i == 0 ? "\"p" : ",\"p") + std::to_string(i) + "\"";
        return text + "]}";
    }();
    // Covers the wrong outer type, an interval that is absent or not a string, and peers that are
    // no list of non-empty strings. Of the durations, fractions, weeks and a bare number are
    // refused, and a count beyond 64 bits is an error rather than a saturated value. The long peer
    // id is one character over its limit.
    const std::vector<std::string> cases = {
        "[]",
        "\"PT1S\"",
        "{\"peers\":[]}",
        "{\"peers\":[],\"updateInterval\":30}",
        "{\"peers\":[],\"updateInterval\":null}",
        "{\"peers\":{},\"updateInterval\":\"PT1S\"}",
        "{\"peers\":\"a\",\"updateInterval\":\"PT1S\"}",
        "{\"peers\":[\"\"],\"updateInterval\":\"PT1S\"}",
        "{\"peers\":[1],\"updateInterval\":\"PT1S\"}",
        "{\"peers\":[null],\"updateInterval\":\"PT1S\"}",
        "{\"peers\":[],\"updateInterval\":\"PT1.5S\"}",
        "{\"peers\":[],\"updateInterval\":\"P1W\"}",
        "{\"peers\":[],\"updateInterval\":\"30\"}",
        "{\"peers\":[],\"updateInterval\":\"P99999999999999999999Y\"}",
        "{\"peers\":[\"" + std::string(Net::Driftwell::MaxTrackerPeerIdSize + 1, 'x') + "\"],\"updateInterval\":\"PT1S\"}",
        tooMany,
    };
    // The texts are well-formed JSON, so it is the reader of the answer that refuses them. The
    // failure message is cut to 80 characters because the oversized list would flood it.
    for (const std::string& text : cases)
        EXPECT_THROW(Net::Driftwell::DeserializeTrackerResponse(Json::StringToJson(text)),
                     Utility::SerializationException)
            << text.substr(0, 80);
}

} // namespace
} // namespace Testing
} // namespace Tavrin
