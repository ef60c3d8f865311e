/*
 * Runs the probe as a child process with made-up logind files and compares the one line it prints
 * with the expected answer. kSeat and Session supply the file texts, and ConsoleFor passes them on
 * as arguments and collects the line.
 */
#include "Platform/ConsoleUser.h"

#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The probe's answer for a seat0 file ("-": none) and a session file.
std::string ConsoleFor(const std::string& seat, const std::string& sessionId = std::string(),
                       const std::string& session = std::string())
{
    std::vector<std::string> argv{CONSOLE_USER_PROBE, seat};
    // The probe accepts one argument or three, so the session id and its file go together or not
    // at all.
    if (!sessionId.empty())
    {
        argv.push_back(sessionId);
        argv.push_back(session);
    }
    Tavrin::Testing::ChildProcess probe(argv, {}, Tavrin::Testing::ChildProcess::PipeOutput);
    const std::string line = probe.ReadLine();
    // The probe exits 0 even for an "Error" answer, so another status means that the seat could
    // not be set up; the line then holds the reason.
    EXPECT_EQ(probe.Wait(), 0) << line;
    return line;
}

// ACTIVE names c7, so a session file has to be passed under that id to be found.
const std::string kSeat = "IS_SEAT0=1\nCAN_MULTI_SESSION=1\nACTIVE=c7\nACTIVE_UID=0\nSESSIONS=c7\nUIDS=0\n";

std::string Session(const std::string& sessionClass, const std::string& type, const std::string& display)
{
    std::string file = "UID=0\nUSER=root\nACTIVE=1\nSTATE=active\nREMOTE=0\nSEAT=seat0\nVTNR=7\n";
    file += "CLASS=" + sessionClass + "\nTYPE=" + type + "\n";
    // Without a display the whole DISPLAY line is left out, which is what the text console row
    // relies on for its error.
    if (!display.empty())
        file += "DISPLAY=" + display + "\n";
    return file;
}

TEST(ConsoleUser, TheActiveSessionOfSeatZeroDecides)
{
    const struct
    {
        const char* name;
        std::string seat;
        std::string session;
        std::string expected;
    } cases[] = {
        {"a user session on a display", kSeat, Session("user", "x11", ":7"), "User root 0 0 /root :7 /run/user/0"},
        {"the greeter", kSeat, Session("greeter", "x11", ":0"), "NoUser"},
        {"a lock screen", kSeat, Session("lock-screen", "x11", ":0"), "NoUser"},
        {"a text console", kSeat, Session("user", "tty", ""), "Error session c7 of uid 0 has no display"},
        {"a seat without an active session", "IS_SEAT0=1\nCAN_MULTI_SESSION=1\n", "", "NoUser"},
        {"no seat at all", "-", "", "NoUser"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConsoleFor(c.seat, c.session.empty() ? "" : "c7", c.session), c.expected);
    }
}

TEST(ConsoleUser, AnActiveSessionWhoseFileIsGoneIsNobody)
{
    // logind names the session, which ended before its file was read.
    EXPECT_EQ(ConsoleFor(kSeat), "NoUser");
}

} // namespace
