#pragma once

// A check context whose STUN client records, on a manual clock, and the ICE event
// words the running test has logged under a log prefix of its own.

#include "Net/Ice/IceCheckContext.h"
#include "Net/Ice/RecordingCheckStunClient.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Logging/Logger.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

struct IceTestContext
{
    explicit IceTestContext(const std::string& prefix = "[Ice TESTTEST]")
        : stunClient(boost::make_shared<RecordingCheckStunClient>(service)), context(boost::make_shared<IceCheckContext>())
    {
        Tavrin::Testing::ProcessLogCapture::Instance();
        Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
        context->StunClient = stunClient;
        context->LogPrefix = prefix;
    }

    // The event words logged under the prefix, in order ("Thaw", "Initiate", ...),
    // each followed by the rest of its line when withText is set.
    std::vector<std::string> Events(bool withText = false) const
    {
        std::vector<std::string> events;
        const std::string start = "D " + context->LogPrefix + " ";
        for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
        {
            if (!boost::starts_with(line, start))
                continue;
            const std::string rest = line.substr(start.size());
            if (withText)
                events.push_back(rest);
            else
                events.push_back(boost::trim_copy(rest.substr(0, 14)));
        }
        return events;
    }

    Tavrin::Testing::ManualClock clock;
    IO::io_service service;
    boost::shared_ptr<RecordingCheckStunClient> stunClient;
    IceCheckContextPtr context;
};

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
