#include "Tavrin.Corvath/AgentIniSettings.h"

#include "Utility/Logging/LogAt.h"
#include "Utility/Text/StringConversion.h"
#include "Utility/Application/SystemPath.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/regex.hpp>

#include <cstddef>
#include <istream>
#include <streambuf>

namespace Tavrin {

namespace {

const char* const IniSection = "SERVER COMMUNICATIONS";

// The agent's ini file is a handful of short lines. The limits keep a damaged or
// hostile file from costing unbounded memory or regex time: a longer line is ignored
// whole, and reading stops after the byte limit.
const std::size_t MaxLineBytes = 4096;
const std::size_t MaxFileBytes = 1024 * 1024;

struct KeyRow
{
    const char* key;
    std::string Corvath::AgentIniSettings::*field;
    bool showValue;
};

const KeyRow KeyTable[] = {
    {"Server_Name", &Corvath::AgentIniSettings::Server_Name, true},
    {"Server_Port", &Corvath::AgentIniSettings::Server_Port, true},
    {"Backup_Server_Name", &Corvath::AgentIniSettings::Backup_Server_Name, true},
    {"Backup_Server_Port", &Corvath::AgentIniSettings::Backup_Server_Port, true},
    {"Agent_Guid", &Corvath::AgentIniSettings::Agent_Guid, true},
    {"Password", &Corvath::AgentIniSettings::Password, false},
};

// Reads up to the next line feed (a last line without one counts). Returns false when
// nothing is left. A line longer than the limit, or one that the byte budget cuts
// short, comes back with tooLong set: half a line could be a value cut short.
bool ReadLine(std::streambuf& buffer, std::size_t& budget, std::string& line, bool& tooLong)
{
    line.clear();
    tooLong = false;
    bool any = false;
    while (budget > 0)
    {
        const std::streambuf::int_type c = buffer.sbumpc();
        if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof()))
            break;
        --budget;
        any = true;
        const char ch = std::streambuf::traits_type::to_char_type(c);
        if (ch == '\n')
            return true;
        if (line.size() < MaxLineBytes)
            line.push_back(ch);
        else
            tooLong = true;
    }
    if (budget == 0 && !std::streambuf::traits_type::eq_int_type(buffer.sgetc(), std::streambuf::traits_type::eof()))
        tooLong = true;
    return any;
}

} // namespace

Corvath::AgentIniSettings Corvath::ReadAgentIni(std::istream& stream)
{
    AgentIniSettings settings;
    std::streambuf* buffer = stream.rdbuf();
    if (!stream || buffer == nullptr)
        return settings;

    // Compiled once; matching through a const expression is safe from any thread.
    static const boost::regex sectionExpression("^\\[(.*)\\]\\s*$");
    static const boost::regex entryExpression("^([^\\s]+)\\s+(.*?)\\s*$");

    std::string section;
    std::string line;
    bool tooLong = false;
    std::size_t budget = MaxFileBytes;
    boost::smatch match;
    while (ReadLine(*buffer, budget, line, tooLong))
    {
        if (tooLong)
            continue;
        if (line.empty())
        {
            section.clear();
            continue;
        }
        if (line[0] == '#' || line[0] == ';')
            continue;
        if (boost::regex_match(line, match, sectionExpression))
        {
            section = match[1].str();
            continue;
        }
        if (section != IniSection || !boost::regex_match(line, match, entryExpression))
            continue;
        const std::string key = match[1].str();
        for (const KeyRow& row : KeyTable)
        {
            if (key != row.key)
                continue;
            const std::string value = match[2].str();
            if (const Utility::LogAt log{Utility::LogLevel::Info})
                log(std::string("[TavrinD.ini] ") + key + "=" + (row.showValue ? value : std::string("XXX")));
            settings.*row.field = value;
            break;
        }
    }
    return settings;
}

std::string Corvath::AgentIniPath()
{
    return Utility::SystemPath("/Library/Preferences/TavrinD.ini");
}

Corvath::AgentIniSettings Corvath::ReadAgentIni()
{
    const std::string path = AgentIniPath();
    if (const Utility::LogAt log{Utility::LogLevel::Info})
        log(L"[TavrinD.ini] Path: " + Utility::MultiByteToWide(path));
    boost::filesystem::ifstream stream(boost::filesystem::path(path), std::ios_base::in);
    if (!stream)
        return AgentIniSettings();
    return ReadAgentIni(stream);
}

} // namespace Tavrin
