#include "Tavrin.Corvath/CommandLineOptions.h"

#include "Tavrin.Corvath/AgentIniSettings.h"
#include "Utility/Text/StringConversion.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>

namespace Tavrin {

namespace po = boost::program_options;

namespace {

const char* const TooFewArguments = "Too few arguments specified";

// The agent instance becomes the log folder "Instance_" + instance, so it must be one
// plain folder name that fits the file system's name limit.
const std::size_t MaxFolderNameBytes = 255;
const std::size_t InstanceFolderPrefixBytes = sizeof("Instance_") - 1;
const std::size_t MaxAgentInstanceBytes = MaxFolderNameBytes - InstanceFolderPrefixBytes;

bool HasControlCharacters(const std::string& text)
{
    for (const char c : text)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return true;
    }
    return false;
}

bool IsPlainFolderName(const std::string& name)
{
    if (name.size() > MaxAgentInstanceBytes)
        return false;
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return false;
    return !HasControlCharacters(name);
}

// A server name becomes the host of an edge URI: letters, digits and the punctuation of
// host names and bracketed IPv6 literals only, so that nothing in it can end the host
// part early (a '/', '@', '?' or '#') or reach a header line.
bool IsHostName(const std::string& name)
{
    for (const char c : name)
    {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && c != '-' && c != '.' && c != '_' && c != ':' && c != '[' && c != ']')
            return false;
    }
    return true;
}

// boost.program_options builds its message by replacing each "%name%" placeholder until
// none is left, so a placeholder inside an argument (an option spelled
// --a%canonical_option%) makes what() loop for ever. The arguments' '%' are swapped
// for a byte that occurs nowhere else while the message is built, and swapped back.
struct ErrorSubstitutions : po::error_with_option_name
{
    static std::map<std::string, std::string>& Of(po::error_with_option_name& e)
    {
        return e.*(&ErrorSubstitutions::m_substitutions);
    }
};

std::string DescribeOptionError(po::error_with_option_name& e)
{
    std::map<std::string, std::string>& substitutions = ErrorSubstitutions::Of(e);
    bool present[256] = {};
    auto mark = [&present](const std::string& text) {
        for (const char c : text)
            present[static_cast<unsigned char>(c)] = true;
    };
    mark(e.m_error_template);
    for (const auto& entry : substitutions)
        mark(entry.second);
    if (!present[static_cast<unsigned char>('%')])
        return e.what();

    int free = 1;
    while (free < 256 && present[free])
        ++free;
    if (free == 256)
        return "invalid command line";
    const char standIn = static_cast<char>(free);
    for (auto& entry : substitutions)
        std::replace(entry.second.begin(), entry.second.end(), '%', standIn);
    std::string message = e.what();
    std::replace(message.begin(), message.end(), standIn, '%');
    return message;
}

bool IsUtf8(const std::string& text)
{
    try
    {
        Utility::MultiByteToWide(text);
        return true;
    }
    catch (const Utility::StringConversionException&)
    {
        return false;
    }
}

// A port as the ini file writes it: an optional sign and decimal digits. Anything
// else, and a number outside 0 to 65535 (0 stands for the scheme's default), is no
// port.
boost::optional<std::int32_t> ConvertPort(const std::string& text)
{
    std::int32_t port = 0;
    if (!boost::conversion::try_lexical_convert(text, port))
        return boost::none;
    if (port < 0 || port > 65535)
        return boost::none;
    return port;
}

std::vector<Corvath::ServerAddress> ServersFromIni(const Corvath::AgentIniSettings& ini)
{
    std::vector<Corvath::ServerAddress> servers;
    if (ini.Server_Port.empty())
        return servers;
    const boost::optional<std::int32_t> primaryPort = ConvertPort(ini.Server_Port);
    const boost::optional<std::int32_t> backupPort = ConvertPort(ini.Backup_Server_Port);
    bool havePrimary = false;
    if (!ini.Server_Name.empty() && primaryPort)
    {
        servers.push_back(Corvath::ServerAddress{ini.Server_Name, *primaryPort});
        havePrimary = true;
    }
    if (!ini.Backup_Server_Name.empty() && backupPort)
    {
        const bool duplicate = havePrimary && boost::algorithm::iequals(ini.Backup_Server_Name, ini.Server_Name) &&
                               *backupPort == *primaryPort;
        if (!duplicate)
            servers.push_back(Corvath::ServerAddress{ini.Backup_Server_Name, *backupPort});
    }
    return servers;
}

Corvath::CommandLineResult Failure(std::ostream& output, const std::string& message)
{
    output << "Error: " << message << std::endl;
    return Corvath::CommandLineResult(boost::none, 1);
}

} // namespace

Corvath::CommandLineResult Corvath::ParseCommandLine(const std::vector<std::string>& args)
{
    return ParseCommandLine(args, ReadAgentIni(), std::cout);
}

Corvath::CommandLineResult Corvath::ParseCommandLine(const std::vector<std::string>& args,
                                                     const AgentIniSettings& ini, std::ostream& output)
{
    CommandLineOptions options;
    options.password = ini.Password;

    try
    {
        po::options_description description("Allowed options", 80, 40);
        description.add_options()
            ("agent", po::value<std::string>(&options.agentGuid)->default_value(ini.Agent_Guid), "Set the agent guid")
            ("agentInstance", po::value<std::string>(&options.agentInstance), "Set the agent instance")
            ("tenantId", po::value<std::string>(&options.tenantId), "Set the agent tenant")
            ("verbose", po::bool_switch(&options.verbose), "Enable verbose logging")
            ("taskName", po::value<std::string>(&options.taskName), "Task name")
            ("TaskUrl", po::value<std::string>(&options.taskUrl), "Task URL");
        po::positional_options_description positional;
        positional.add("agentInstance", 1).add("tenantId", 1).add("agent", 1);
        const int style = po::command_line_style::unix_style | po::command_line_style::case_insensitive |
                          po::command_line_style::allow_long_disguise;

        po::variables_map values;
        po::store(po::command_line_parser(args).options(description).positional(positional).style(style).run(),
                  values);
        po::notify(values);
    }
    catch (po::error_with_option_name& e)
    {
        return Failure(output, DescribeOptionError(e));
    }
    catch (const std::exception& e)
    {
        return Failure(output, e.what());
    }

    // These texts travel on as text (log lines, the endpoint's address, the task), so
    // they must be UTF-8; the ini's Agent_Guid is checked here too as the agent default.
    const std::pair<const char*, const std::string*> texts[] = {
        {"agent", &options.agentGuid},       {"agentInstance", &options.agentInstance},
        {"tenantId", &options.tenantId},     {"taskName", &options.taskName},
        {"TaskUrl", &options.taskUrl},
    };
    for (const auto& text : texts)
        if (!IsUtf8(*text.second))
            return Failure(output, std::string("the value of ") + text.first + " is not UTF-8 text");
    if (!IsPlainFolderName(options.agentInstance))
        return Failure(output, "the agent instance must be a plain name of at most " +
                                   std::to_string(MaxAgentInstanceBytes) +
                                   " bytes, without '/', '..' or control characters");

    // The agent id goes into the endpoint's identity header lines.
    if (HasControlCharacters(options.agentGuid))
        return Failure(output, "the agent id must not contain control characters");
    const std::pair<const char*, const std::string*> serverNames[] = {
        {"Server_Name", &ini.Server_Name}, {"Backup_Server_Name", &ini.Backup_Server_Name}};
    for (const auto& name : serverNames)
        if (!IsHostName(*name.second))
            return Failure(output, std::string("the agent ini file's ") + name.first + " is not a host name");

    options.servers = ServersFromIni(ini);
    if (options.agentGuid.empty() || options.servers.empty())
        return Failure(output, TooFewArguments);

    options.endpointPrincipal = "agent-" + options.agentGuid;
    return CommandLineResult(options, 0);
}

} // namespace Tavrin
