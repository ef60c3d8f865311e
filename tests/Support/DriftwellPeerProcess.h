#pragma once

// One run of the DriftwellPeer test program (tests/Support/DriftwellPeer) on a local
// edge, its log in a folder of its own: the lines it says, its log, and its end when
// its standard input closes. The test target defines DRIFTWELL_PEER_PROGRAM.

#include "Support/ChildProcess.h"
#include "Support/LocalEdgeService.h"
#include "Support/TemporaryDirectory.h"

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class DriftwellPeerProcess
{
public:
    // What a run does beyond serving its store.
    struct Options
    {
        std::string download;    // downloads this URI ...
        std::string destination; // ... to this path, when not empty
        std::string root;        // its TAVRIN_ROOT (the database key part below it), when not empty
        std::string storeFolder; // its store (Files.sqc, Downloads), when not the one below its data folder
    };

    DriftwellPeerProcess(const LocalEdgeService& edge, const std::string& id, const Options& options = Options())
        : m_process(Arguments(edge, id, options),
                    options.root.empty() ? std::vector<std::string>() : std::vector<std::string>{"TAVRIN_ROOT=" + options.root},
                    ChildProcess::PipeInputAndOutput)
    {
    }

    ~DriftwellPeerProcess() { Finish(); }

    // Closes its standard input: it stops its endpoint and ends. Several closed first
    // and waited for then stop side by side.
    void Close() { m_process.CloseInput(); }

    // Closes its standard input and waits for its end; its exit status.
    int Finish()
    {
        Close();
        return m_process.Wait();
    }

    pid_t Pid() const { return m_process.Pid(); }

    // Kills it with -9; the exit status.
    int Kill()
    {
        m_process.Signal(SIGKILL);
        return m_process.Wait();
    }

    // The next line it says, or "" when none comes within the time (it is killed then).
    std::string Next(std::chrono::seconds within)
    {
        auto line = std::async(std::launch::async, [this] { return m_process.ReadLine(); });
        if (line.wait_for(within) == std::future_status::ready)
            return line.get();
        m_process.Signal(SIGKILL);
        line.wait();
        return std::string();
    }

    // Every line of its logs so far.
    std::string Log() const
    {
        std::string all;
        for (const auto& entry : boost::filesystem::recursive_directory_iterator(m_logs.Path()))
            if (boost::filesystem::is_regular_file(entry.path()))
            {
                std::ifstream in(entry.path().string(), std::ios::binary);
                all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        return all;
    }

private:
    std::vector<std::string> Arguments(const LocalEdgeService& edge, const std::string& id,
                                       const Options& options) const
    {
        std::vector<std::string> argv{DRIFTWELL_PEER_PROGRAM, "--edge-port", std::to_string(edge.Port()),
                                      "--ca-file",            edge.CaFile(), "--id", id, "--log-folder",
                                      m_logs.String(),        "--data-folder", m_data.String()};
        if (!options.storeFolder.empty())
            argv.insert(argv.end(), {"--store-folder", options.storeFolder});
        if (!options.download.empty())
            argv.insert(argv.end(), {"--download", options.download, options.destination});
        return argv;
    }

    TemporaryDirectory m_logs;
    TemporaryDirectory m_data;
    ChildProcess m_process;
};

} // namespace Testing
} // namespace Tavrin
