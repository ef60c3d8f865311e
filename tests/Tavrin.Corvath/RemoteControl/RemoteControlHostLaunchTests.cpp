/*
 * The command line for the remote control host is checked first as data and then with real
 * processes. The table tests compare BuildRemoteControlHostArguments with expected lists and with
 * ids and instances it refuses. The HostLaunch tests start a scripted host, drive the shared
 * io_service until the exit handler has recorded a code, and look at what the host received or how
 * it ended. The process handle must be kept during a run, because releasing it ends the host.
 */
#include "Tavrin.Corvath/RemoteControl/RemoteControlHostLaunch.h"

#include "IO/IOServiceSingleton.h"
#include "IO/IOWorkGuard.h"
#include "Process/ProcessException.h"
#include "Support/ServiceSteps.h"
#include "Support/TemporaryDirectory.h"
#include "Tavrin.Corvath/RemoteControl/RemoteControlHostStandIn.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Text/StringConversion.h"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using Tavrin::RemoteControl::BuildRemoteControlHostArguments;
using Tavrin::RemoteControl::RemoteControlHostLaunchParameters;
using Tavrin::Testing::SessionOf;

namespace {

// Brings the wide arguments into the bytes in which the expected lists and the host's own output
// are written, so that both can be compared as plain strings.
std::vector<std::string> Narrow(const std::vector<std::wstring>& wide)
{
    std::vector<std::string> narrow;
    for (const std::wstring& text : wide)
        narrow.push_back(Tavrin::Utility::WideToMultiByte(text));
    return narrow;
}

TEST(RemoteControlHostLaunch, TheArgumentTable)
{
    typedef std::vector<std::string> Args;
    const struct
    {
        const char* name;
        std::int32_t relay;
        std::string id;
        // With 0, SessionOf leaves the type field out of the message, so the first row tests an
        // absent type and not a type sent as 0.
        int type;
        std::string instance;
        std::uint16_t loopback;
        Args expected;
    } cases[] = {
        {"no instance, no type", 4000, "s-1", 0, "", 5000,
         Args{"--ip", "127.0.0.1", "--port", "4000", "--session", "s-1", "--type", "shared", "--loopbackPort", "5000"}},
        {"an instance, private", 4000, "s-1", 2, "Instance_7", 5000,
         Args{"--ip", "127.0.0.1", "--port", "4000", "--session", "s-1", "--agentInstance", "Instance_7", "--type",
              "private", "--loopbackPort", "5000"}},
        {"shared by name", 1, "s", 1, "", 2,
         Args{"--ip", "127.0.0.1", "--port", "1", "--session", "s", "--type", "shared", "--loopbackPort", "2"}},
        {"five-digit ports", 65535, "s", 0, "", 54321,
         Args{"--ip", "127.0.0.1", "--port", "65535", "--session", "s", "--type", "shared", "--loopbackPort", "54321"}},
        {"a non-ASCII id", 40001, "s\xC3\xA9" "ance-\xE6\x97\xA5", 0, "", 40002,
         Args{"--ip", "127.0.0.1", "--port", "40001", "--session", "s\xC3\xA9" "ance-\xE6\x97\xA5", "--type",
              "shared", "--loopbackPort", "40002"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RemoteControlHostLaunchParameters parameters(c.relay, SessionOf(c.id, c.type), c.instance, c.loopback);
        EXPECT_EQ(Narrow(BuildRemoteControlHostArguments(parameters)), c.expected);
    }
}

// "s\xC3" ends after the first byte of a two-byte character. "inst\xC3\xA9" is valid UTF-8 and is
// refused all the same: an id may hold any character, an instance ASCII alone.
TEST(RemoteControlHostLaunch, AnIdThatIsNotUtf8OrAnInstanceThatIsNotAsciiThrows)
{
    EXPECT_THROW(BuildRemoteControlHostArguments(RemoteControlHostLaunchParameters(1, SessionOf("s\xC3"), "", 2)),
                 Tavrin::Utility::StringConversionException);
    EXPECT_THROW(
        BuildRemoteControlHostArguments(RemoteControlHostLaunchParameters(1, SessionOf("s"), "inst\xC3\xA9", 2)),
        Tavrin::Utility::StringConversionException);
}

// The io_service is the process-wide one, so a test runs it until its own condition holds. It is
// declared before the guard, which is initialized from it.
struct HostLaunch : ::testing::Test
{
    Tavrin::IO::io_service& service = Tavrin::IO::IOServiceSingleton::Instance()->GetIOService();
    Tavrin::IO::IOWorkGuard guard{service};
    Tavrin::Testing::TemporaryDirectory folder;
    std::vector<int> exits;

    // The handler records into the fixture, so a test waits for the exit before it returns. A
    // missing exit code becomes -1000, which no test expects, and a killed host must also come
    // without an error.
    Tavrin::Process::ExitHandler OnExit()
    {
        return [this](const boost::system::error_code& error, const boost::optional<int>& code) {
            EXPECT_FALSE(error);
            exits.push_back(code ? *code : -1000);
        };
    }
};

TEST_F(HostLaunch, TheHostBesideTheExecutableGetsTheArgumentsAsTheyWereMade)
{
    const std::string argsFile = (folder.Path() / "args").string();
    // Puts the steps into an environment variable for this scope, so it has to exist before the
    // host is launched.
    const Tavrin::Testing::HostScript script("args:" + argsFile + ",exit:0");
    // The literal is split because a hex escape takes in each hex digit that follows; unsplit, the
    // "a" of "ance" would join \xA9.
    const std::string id = "s\xC3\xA9" "ance-\xE6\x97\xA5";
    const RemoteControlHostLaunchParameters parameters(40001, SessionOf(id, 2), "Instance_1", 40002);
    Tavrin::Process::IProcessPtr host = Tavrin::RemoteControl::StartRemoteControlHostProcess(parameters, OnExit());
    EXPECT_EQ(Tavrin::RemoteControl::RemoteControlHostPath().filename().string(), "TavrinRemoteControlHost");
    // The file is read after the exit is reported, when the host can no longer be writing it.
    Tavrin::Testing::RunUntil(service, [&] { return !exits.empty(); });
    EXPECT_EQ(exits, std::vector<int>{0});

    std::ifstream in(argsFile);
    std::vector<std::string> received;
    for (std::string line; std::getline(in, line);)
        received.push_back(line);
    EXPECT_EQ(received, Narrow(BuildRemoteControlHostArguments(parameters)));
    // Position 5 is the value after "--session", behind --ip, its address, --port and its number.
    // This compares it with the original bytes and not with a converted copy.
    EXPECT_EQ(received.at(5), id);
}

// The folder is new and holds no such file. The failure comes out of the start call itself as an
// exception.
TEST_F(HostLaunch, AMissingHostThrowsProcessException)
{
    const RemoteControlHostLaunchParameters parameters(1, SessionOf("s"), "", 2);
    EXPECT_THROW(Tavrin::RemoteControl::StartRemoteControlHostProcess(folder.Path() / "TavrinRemoteControlHost",
                                                                      parameters, OnExit()),
                 Tavrin::Process::ProcessException);
}

// The handle is the host's only owner: dropping it kills the host (Terminate with
// 65535), and the host's end still reaches the exit handler.
TEST_F(HostLaunch, DroppingTheHandleKillsTheHostWith65535Reported)
{
    // The host waits for a file that this test does not create, so the handle's release is what
    // ends it.
    const Tavrin::Testing::HostScript script("wait:" + (folder.Path() / "never").string());
    Tavrin::Process::IProcessPtr host = Tavrin::RemoteControl::StartRemoteControlHostProcess(
        RemoteControlHostLaunchParameters(1, SessionOf("s"), "", 2), OnExit());
    const std::int64_t pid = host->GetProcessId();
    ASSERT_GT(pid, 0);
    // On Linux this entry lasts until the process has been reaped, so its absence at the end shows
    // more than that the host was killed.
    const boost::filesystem::path entry("/proc/" + std::to_string(pid));
    Tavrin::Testing::RunAWhile(service);
    EXPECT_TRUE(host->IsRunning());
    EXPECT_TRUE(boost::filesystem::exists(entry));
    host.reset();
    Tavrin::Testing::RunUntil(service, [&] { return !exits.empty(); });
    EXPECT_EQ(exits, std::vector<int>{65535});
    EXPECT_FALSE(boost::filesystem::exists(entry));
    // Gives a second exit report time to arrive before the count is checked.
    Tavrin::Testing::RunAWhile(service);
    EXPECT_EQ(exits.size(), 1u);
}

} // namespace
