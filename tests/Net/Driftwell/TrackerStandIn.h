#pragma once

// tools/download/tracker.py started on a free loopback port, with its log of every
// report body and its control requests.

#include "Net/HttpTestPeers.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace Tavrin {
namespace Testing {

class TrackerStandIn
{
public:
    TrackerStandIn()
    {
        m_process.reset(new ChildProcess("exec " + PythonWithModules() + " -u " TRACKER_SCRIPT " --log '" + LogPath() +
                                             "'",
                                         ChildProcess::PipeOutput));
        port = static_cast<std::uint16_t>(std::atoi(m_process->ReadLine().c_str()));
        EXPECT_NE(port, 0);
        EXPECT_TRUE(WaitForListening(port));
    }

    std::string Url(const std::string& swarm) const { return "http://127.0.0.1:" + std::to_string(port) + swarm; }

    // Every report body received so far, as received.
    std::string Log() const { return ReadTextFile(LogPath()); }

    // A control request: "seed?swarm=/s&peer=x", "mode?swarm=/s&mode=404", ...
    void Control(const std::string& request) const
    {
        RunShell(PythonWithModules() + " -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1]).read()' " +
                 "'http://127.0.0.1:" + std::to_string(port) + "/control/" + request + "'");
    }

    std::uint16_t port = 0;

private:
    std::string LogPath() const { return m_folder.String() + "/reports.log"; }

    TemporaryDirectory m_folder;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace Testing
} // namespace Tavrin
