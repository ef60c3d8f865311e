#pragma once

// One TcpRelayPeer process of a two-process relay test (tests/Support/TcpRelayPeer):
// its role, its log folder, its lines and, once it listens, its relay port; and the
// waits those tests share.

#include "Support/ChildProcess.h"
#include "Support/SeededFile.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Testing {

// The size of a file, 0 while there is none.
inline std::uint64_t SizeOf(const std::string& path)
{
    boost::system::error_code error;
    const std::uint64_t size = boost::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The exit status once the child has ended; -1 when it still ran after patience
// (it is then killed with its group when the object goes).
inline int WaitEnd(ChildProcess& child, std::chrono::seconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (child.IsRunning())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return child.Wait();
}

// The file received holds size bytes of SHA-256 digest, what the other end sent.
inline void ExpectArrivedWhole(const std::string& received, const std::string& digest, std::uint64_t size)
{
    std::uint64_t receivedSize = 0;
    EXPECT_EQ(FileDigest(received, receivedSize), digest) << received;
    EXPECT_EQ(receivedSize, size) << received;
}

// The relay session's Error lines in a log, each with the error on its next line.
inline std::string RelaySessionErrors(const std::string& log)
{
    std::istringstream lines(log);
    std::string errors;
    bool cause = false;
    for (std::string line; std::getline(lines, line);)
    {
        if (cause && line.compare(0, 1, "[") != 0)
            errors += line + "\n";
        cause = line.compare(0, 2, "[E") == 0 && line.find("[RelaySession ") != std::string::npos;
        if (cause)
            errors += line + "\n";
    }
    return errors;
}

struct TcpRelayPeerProcess
{
    std::string name;
    std::string logFolder;
    std::unique_ptr<ChildProcess> process;
    std::string port;

    // TcpRelayPeer in role with its log in folder/role and the arguments given after
    // its log folder, started by the command prefix given ("ip netns exec NS"), if any.
    static TcpRelayPeerProcess Start(const std::string& role, const std::string& folder,
                                     const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& prefix = {})
    {
        TcpRelayPeerProcess end;
        end.name = role;
        end.logFolder = folder + "/" + role;
        boost::filesystem::create_directories(end.logFolder);
        std::vector<std::string> argv(prefix);
        for (const std::string& argument : {std::string(TCP_RELAY_PEER), role, std::string("--log-folder"), end.logFolder})
            argv.push_back(argument);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        end.process.reset(new ChildProcess(argv, {}, ChildProcess::PipeOutput));
        return end;
    }

    // Reads the "port N" line: the port, empty for another line or port 0.
    std::string ReadPort()
    {
        const std::string line = process->ReadLine();
        port = line.compare(0, 5, "port ") == 0 && line != "port 0" ? line.substr(5) : std::string();
        return port;
    }

    // Everything the process wrote after its port, once it has ended (within 60 s).
    std::string Rest()
    {
        EXPECT_EQ(WaitEnd(*process, std::chrono::seconds(60)), 0) << name;
        return process->ReadAll();
    }

    std::string Log() const
    {
        std::string text;
        for (const boost::filesystem::directory_entry& entry : boost::filesystem::directory_iterator(logFolder))
        {
            std::ifstream file(entry.path().string());
            std::stringstream content;
            content << file.rdbuf();
            text += content.str();
        }
        return text;
    }
};

} // namespace Testing
} // namespace Tavrin
