#pragma once

// Two network namespaces of the caller's own joined by the link emulator
// (tools/netemu): a TUN device in each, "tA" addressed 10.77.1.1 and "tB" 10.77.1.2,
// with the given MTU. Needs root and /dev/net/tun (TunAvailable); when namespaces
// cannot be made, a and b say so through Available() and nothing is started. The
// emulator ends with the object, or by itself after its --duration.
//
// upAt is when the emulator reported its devices made, to within the 20 ms of the
// poll: its --outage window is counted from there.

#include "Net/NetworkNamespace.h"
#include "Support/ChildProcess.h"
#include "Support/TemporaryDirectory.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

inline bool TunAvailable() { return ::access("/dev/net/tun", R_OK | W_OK) == 0; }

class EmulatedLink
{
public:
    static constexpr const char* AddressA = "10.77.1.1";
    static constexpr const char* AddressB = "10.77.1.2";

    EmulatedLink(const std::string& emulator, const std::vector<std::string>& emulatorArguments, int linkMtu)
        : a("rdlink"), b("rdlink")
    {
        if (!a.Available() || !b.Available())
            return;
        std::vector<std::string> argv = {emulator, "--a", a.Name(), "--b", b.Name()};
        argv.insert(argv.end(), emulatorArguments.begin(), emulatorArguments.end());
        log = directory.Path().string() + "/netemu.log";
        process.reset(new ChildProcess(argv, {}, ChildProcess::FileOutput, log));
        for (int i = 0; i < 250 && Log().find("netemu up") == std::string::npos; ++i)
            ::usleep(20000);
        upAt = std::chrono::steady_clock::now();
        const std::string mtu = std::to_string(linkMtu);
        a.Ip(std::string("addr add ") + AddressA + " peer " + AddressB + " dev tA");
        a.Ip("link set tA up mtu " + mtu + " txqueuelen 10000");
        b.Ip(std::string("addr add ") + AddressB + " peer " + AddressA + " dev tB");
        b.Ip("link set tB up mtu " + mtu + " txqueuelen 10000");
        ready = true;
    }

    std::string Log() const
    {
        std::ifstream file(log);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    NetworkNamespace a, b;
    TemporaryDirectory directory;
    std::unique_ptr<ChildProcess> process;
    std::string log;
    std::chrono::steady_clock::time_point upAt;
    bool ready = false;
};

} // namespace Testing
} // namespace Tavrin
