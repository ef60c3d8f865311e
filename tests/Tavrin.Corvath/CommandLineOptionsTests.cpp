/*
 * Runs ParseCommandLine on argument lists together with ini settings and checks the options, the
 * exit code and the text it writes. Parse collects these three in one object, which goes on to
 * ExpectRefused or Accepted, or is looked at directly. The default ini settings are enough for a
 * successful parse without arguments, so a test changes only the value it is about. Arguments and
 * ini values are covered in the same tests where both can supply a setting, as with the agent id.
 */
#include "Tavrin.Corvath/CommandLineOptions.h"

#include "Tavrin.Corvath/AgentIniSettings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using Tavrin::Corvath;
using Args = std::vector<std::string>;

namespace {

// Gives one usable server, an agent id and a password, but no backup server. A test that needs a
// refusal for a missing value must pass that value as an empty string.
Corvath::AgentIniSettings Ini(const std::string& name = "edge.example", const std::string& port = "443",
                              const std::string& backupName = "", const std::string& backupPort = "",
                              const std::string& guid = "ini-guid", const std::string& password = "secret")
{
    Corvath::AgentIniSettings ini;
    ini.Server_Name = name;
    ini.Server_Port = port;
    ini.Backup_Server_Name = backupName;
    ini.Backup_Server_Port = backupPort;
    ini.Agent_Guid = guid;
    ini.Password = password;
    return ini;
}

// result.first holds the options, or nothing after a refusal; result.second is the exit code.
struct Parsed
{
    Corvath::CommandLineResult result;
    std::string output;
};

Parsed Parse(const Args& args, const Corvath::AgentIniSettings& ini = Ini())
{
    std::ostringstream output;
    Corvath::CommandLineResult result = Corvath::ParseCommandLine(args, ini, output);
    return Parsed{result, output.str()};
}

// A refused command line: no options, exit code 1 and one line "Error: ...".
void ExpectRefused(const Parsed& parsed, const std::string& what)
{
    EXPECT_FALSE(parsed.result.first) << what;
    EXPECT_EQ(parsed.result.second, 1) << what;
    // rfind from position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(parsed.output.rfind("Error: ", 0), 0u) << what << ": " << parsed.output;
    // With empty output, find gives npos and size() - 1 wraps to the same value, so the check
    // below would pass. The ASSERT leaves only this helper; the calling test goes on.
    ASSERT_FALSE(parsed.output.empty()) << what;
    // The first line feed is also the last character, which makes it exactly one finished line.
    EXPECT_EQ(parsed.output.find('\n'), parsed.output.size() - 1) << what << ": " << parsed.output;
}

// The result refers into parsed, so parsed must outlive it; a temporary lasts only to the end of
// the full expression it is used in.
const Corvath::CommandLineOptions& Accepted(const Parsed& parsed)
{
    EXPECT_TRUE(parsed.output.empty()) << parsed.output;
    EXPECT_EQ(parsed.result.second, 0);
    // Stands in when there are no options, so that the caller's checks fail one by one instead of
    // reading through an empty result.
    static const Corvath::CommandLineOptions none;
    return parsed.result.first ? *parsed.result.first : none;
}

} // namespace

TEST(CommandLineOptions, ThreePlainArgumentsAreInstanceTenantAndAgent)
{
    const Parsed parsed = Parse({"5", "7", "abc"});
    const Corvath::CommandLineOptions& o = Accepted(parsed);
    EXPECT_EQ(o.agentInstance, "5");
    EXPECT_EQ(o.tenantId, "7");
    // The ini settings hold "ini-guid", so this also shows that the command line goes first. The
    // password has no argument here and comes from the ini.
    EXPECT_EQ(o.agentGuid, "abc");
    EXPECT_EQ(o.endpointPrincipal, "agent-abc");
    EXPECT_EQ(o.password, "secret");
    EXPECT_FALSE(o.verbose);
}

TEST(CommandLineOptions, OptionSpellings)
{
    struct Case
    {
        Args args;
        std::string guid;
        bool verbose;
        std::string taskName;
        std::string taskUrl;
    };
    // Long names match in any case and with one dash or two, and a value may follow '=' or be the
    // next argument. An argument that starts with a slash is a plain value, not an option.
    const Case cases[] = {
        {{}, "ini-guid", false, "", ""},
        {{"--AGENT", "x"}, "x", false, "", ""},
        {{"-agent", "x"}, "x", false, "", ""},
        {{"--agent=x"}, "x", false, "", ""},
        {{"--agent", "x"}, "x", false, "", ""},
        {{"-v"}, "ini-guid", true, "", ""},
        {{"--VERBOSE"}, "ini-guid", true, "", ""},
        {{"-taskname", "t", "-TASKURL", "http://h/p"}, "ini-guid", false, "t", "http://h/p"},
        {{"1", "2", "/slashed"}, "/slashed", false, "", ""},
    };
    for (const Case& c : cases)
    {
        const Parsed parsed = Parse(c.args);
        // Has to be an ASSERT, since the next line reads through the result.
        ASSERT_TRUE(parsed.result.first) << parsed.output;
        const Corvath::CommandLineOptions& o = *parsed.result.first;
        EXPECT_EQ(o.agentGuid, c.guid);
        EXPECT_EQ(o.endpointPrincipal, "agent-" + c.guid);
        EXPECT_EQ(o.verbose, c.verbose);
        EXPECT_EQ(o.taskName, c.taskName);
        EXPECT_EQ(o.taskUrl, c.taskUrl);
    }
}

TEST(CommandLineOptions, ParserErrorsAreOneErrorLine)
{
    // The last two rows are an option given twice, which is refused rather than letting one value
    // win, and a switch that takes no value.
    const Args cases[] = {
        {"5", "7", "abc", "extra"},    // too many positional values
        {"--task", "x"},               // fits taskName and TaskUrl
        {"--version"},                 // not an option; the runner takes only one dash or a slash
        {"--nosuch"},
        {"--agent"},                   // missing value
        {"--agent", "a", "--agent", "b"},
        {"--verbose=1"},
    };
    for (const Args& args : cases)
        ExpectRefused(Parse(args), args[0]);
}

TEST(CommandLineOptions, TooFewArguments)
{
    const Parsed noGuid = Parse({}, Ini("edge.example", "443", "", "", ""));
    ExpectRefused(noGuid, "no agent id");
    EXPECT_EQ(noGuid.output, "Error: Too few arguments specified\n");

    // The agent id is there this time but no server is, and the message is the same.
    const Parsed noServer = Parse({"--agent", "g"}, Corvath::AgentIniSettings());
    EXPECT_EQ(noServer.output, "Error: Too few arguments specified\n");
    EXPECT_EQ(noServer.result.second, 1);
}

TEST(CommandLineOptions, ServerListFromTheIni)
{
    struct Case
    {
        const char* name;
        Corvath::AgentIniSettings ini;
        std::vector<std::pair<std::string, int>> servers;  // empty: refused
    };
    // An empty primary port leaves no server at all, even with a good backup, whereas a port that
    // is present but unusable drops just its own server. A backup is a duplicate only if both name
    // and port agree, with letter case ignored in the name; the primary's spelling stays. Ports
    // run from 0 to 65535, and text behind the digits makes the port unusable.
    const Case cases[] = {
        {"PrimaryOnly", Ini("a", "443"), {{"a", 443}}},
        {"PrimaryAndBackup", Ini("a", "443", "b", "8443"), {{"a", 443}, {"b", 8443}}},
        {"BackupEqualToPrimaryDropped", Ini("Edge.Example", "443", "edge.EXAMPLE", "443"), {{"Edge.Example", 443}}},
        {"SameNameOtherPort", Ini("a", "443", "a", "444"), {{"a", 443}, {"a", 444}}},
        {"NoPrimaryPortNoServer", Ini("a", "", "b", "443"), {}},
        {"PrimaryPortNotANumber", Ini("a", "https", "b", "443"), {{"b", 443}}},
        {"PrimaryPortWithRemark", Ini("a", "443 ; remark", "b", "443"), {{"b", 443}}},
        {"BackupPortNotANumber", Ini("a", "443", "b", "x"), {{"a", 443}}},
        {"NoPrimaryName", Ini("", "443", "b", "443"), {{"b", 443}}},
        {"PortZeroKept", Ini("a", "0"), {{"a", 0}}},
        {"PlusSign", Ini("a", "+443"), {{"a", 443}}},
        {"NegativePortIsNoPort", Ini("a", "-443", "b", "443"), {{"b", 443}}},
        {"PortAbove65535IsNoPort", Ini("a", "65536", "b", "65535"), {{"b", 65535}}},
    };
    for (const Case& c : cases)
    {
        const Parsed parsed = Parse({}, c.ini);
        if (c.servers.empty())
        {
            EXPECT_EQ(parsed.output, "Error: Too few arguments specified\n") << c.name;
            continue;
        }
        ASSERT_TRUE(parsed.result.first) << c.name << ": " << parsed.output;
        const std::vector<Corvath::ServerAddress>& servers = parsed.result.first->servers;
        // The loop below indexes both lists by the same i, so a difference in length has to stop
        // the test here.
        ASSERT_EQ(servers.size(), c.servers.size()) << c.name;
        for (std::size_t i = 0; i < servers.size(); ++i)
        {
            EXPECT_EQ(servers[i].host, c.servers[i].first) << c.name;
            EXPECT_EQ(servers[i].port, c.servers[i].second) << c.name;
        }
    }
}

TEST(CommandLineOptions, AgentInstanceMustBeAPlainFolderName)
{
    // Two dots are refused anywhere, even inside a name as in "a..b", while a single dot is fine.
    // The last entry is one character over the longest accepted name of 246.
    const std::string refused[] = {"a/b", "/abs", "..", "a..b", "../x", std::string("a\nb"), std::string("a\x01"),
                                   std::string("a\x7f"), std::string(247, 'i')};
    for (const std::string& instance : refused)
    {
        // The same check has to hold whether the instance comes by position or by name.
        ExpectRefused(Parse({instance}), instance);
        ExpectRefused(Parse({"--agentInstance", instance}), instance);
    }
    const std::string accepted[] = {"7", "Instance.7", "a b", "caf\xc3\xa9", std::string(246, 'i')};
    for (const std::string& instance : accepted)
    {
        const Parsed parsed = Parse({"--agentInstance=" + instance});
        ASSERT_TRUE(parsed.result.first) << instance << ": " << parsed.output;
        EXPECT_EQ(parsed.result.first->agentInstance, instance);
    }
}

TEST(CommandLineOptions, PlaceholderInsideAnArgumentDoesNotHangTheErrorText)
{
    // boost.program_options' own message would replace "%canonical_option%" for ever.
    const Parsed unknown = Parse({"--TaskU%canonical_option%e", "t"});
    ExpectRefused(unknown, "placeholder in an unknown option");
    // The option must appear in the message just as it was typed, with its placeholder not
    // replaced.
    EXPECT_NE(unknown.output.find("--TaskU%canonical_option%e"), std::string::npos) << unknown.output;

    // The placeholders sit in option names, in the value given to a switch and in the value of a
    // repeated option. A text that expanded for ever would show as a test that does not finish,
    // not as a failed check.
    const Args others[] = {{"--%option%"}, {"--%original_token%=1"}, {"--verbose=%value%"},
                           {"--agent", "%canonical_option%", "--agent", "x"}, {"--ta%prefix%"}};
    for (const Args& args : others)
        ExpectRefused(Parse(args), args[0]);
}

TEST(CommandLineOptions, PercentInAValueIsKept)
{
    const Parsed parsed = Parse({"--TaskUrl", "http://h/a%20b%canonical_option%"});
    ASSERT_TRUE(parsed.result.first) << parsed.output;
    // Neither "%20" is decoded nor the placeholder replaced.
    EXPECT_EQ(parsed.result.first->taskUrl, "http://h/a%20b%canonical_option%");
}

TEST(CommandLineOptions, TextsThatAreNotUtf8AreRefused)
{
    // The byte 0xff occurs nowhere in valid UTF-8. The rows put it in each of the three positional
    // values and in both task options; the ini's agent id follows below.
    const std::string bad = "a\xff";
    const Args cases[] = {{bad}, {"1", bad}, {"1", "2", bad}, {"--taskName", bad}, {"--TaskUrl", bad}};
    for (const Args& args : cases)
        ExpectRefused(Parse(args), args.back());
    ExpectRefused(Parse({}, Ini("edge.example", "443", "", "", bad)), "ini Agent_Guid");
}

TEST(CommandLineOptions, AgentIdWithControlCharactersIsRefused)
{
    const std::string refused[] = {std::string("a\r\nx-injected: 1"), std::string("a\tb"), std::string("a\x7f")};
    for (const std::string& guid : refused)
    {
        ExpectRefused(Parse({"--agent", guid}), "command line agent");
        // The id from the ini passes through the same check as one from the command line.
        ExpectRefused(Parse({}, Ini("edge.example", "443", "", "", guid)), "ini Agent_Guid");
    }
    EXPECT_EQ(Parse({"--agent", std::string("a\x01b")}).output,
              "Error: the agent id must not contain control characters\n");
    EXPECT_EQ(Accepted(Parse({"--agent", "6f1c2a9e-3b7d-4c21-9d5e-0a8b7c6d5e4f"})).endpointPrincipal,
              "agent-6f1c2a9e-3b7d-4c21-9d5e-0a8b7c6d5e4f");
}

TEST(CommandLineOptions, OddCharactersInIniServerNamesAreRefused)
{
    // A bad name is treated more strictly than a bad port: it refuses the whole command line
    // instead of dropping that server, and does so for the backup even when the primary is good.
    const std::string refused[] = {"edge.example/evil", "user@edge.example", "edge example", "edge?x", "edge#x",
                                   std::string("edge\r\n"), "caf\xc3\xa9.example"};
    for (const std::string& name : refused)
    {
        ExpectRefused(Parse({}, Ini(name, "443")), name);
        const Parsed backup = Parse({}, Ini("edge.example", "443", name, "444"));
        ExpectRefused(backup, "backup " + name);
        EXPECT_EQ(backup.output, "Error: the agent ini file's Backup_Server_Name is not a host name\n");
    }
    const std::string accepted[] = {"edge.example", "127.0.0.2", "[::1]", "edge-1.example_x"};
    // at(0) throws on an empty list, so a refused name shows as a failed test and not as a read
    // past the end.
    for (const std::string& name : accepted)
        EXPECT_EQ(Accepted(Parse({}, Ini(name, "443"))).servers.at(0).host, name);
}
