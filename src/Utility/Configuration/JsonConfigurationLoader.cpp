/*
 * Turns a JSON file into dotted key and value pairs in the ConfigurationManager.
 * LoadJsonConfigurationFile reads the bytes, and ParseConfigurationText passes them through
 * PrepareText and then Boost's reader to build a tree. FlattenConfigurationTree walks that tree
 * with VisitLeaves, logging and storing each leaf. Storing starts only after the whole text has
 * parsed, so a malformed file changes no setting.
 */
#include "Utility/Configuration/JsonConfigurationLoader.h"

#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Logging/Logger.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <sstream>

namespace Tavrin {
namespace Utility {

namespace pt = boost::property_tree;

namespace {

// Keep these in lower case: IsSecretKey searches for them in a lower-cased copy of the key.
const char* const SecretWords[] = {"password", "pwd", "key", "secret", "token"};

[[noreturn]] void Malformed(const std::string& message, unsigned long line)
{
    throw pt::json_parser_error(message, std::string(), line);
}

// Blanks out // and /* */ comments outside strings (keeping line ends, so that the
// reader's line numbers stay right), and checks what the reader does not: an object
// or array at the root, and a bounded nesting depth.
std::string PrepareText(const std::string& text)
{
    if (text.size() > JsonConfigurationLoader::MaxFileBytes)
        Malformed("file too large", 0);
    std::string prepared(text);
    unsigned long line = 1;
    bool inString = false;
    bool rootSeen = false;
    int depth = 0;
    for (std::size_t i = 0; i < prepared.size(); ++i)
    {
        const char c = prepared[i];
        if (c == '\n')
            ++line;
        if (inString)
        {
            // The character after a backslash is skipped so that an escaped quote does not end the
            // string. A line end is not skipped, or it would go uncounted.
            if (c == '\\' && i + 1 < prepared.size() && prepared[i + 1] != '\n')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '/' && i + 1 < prepared.size() && prepared[i + 1] == '/')
        {
            for (; i < prepared.size() && prepared[i] != '\n'; ++i)
                prepared[i] = ' ';
            // The loop stopped on the line end, which the outer ++i now steps over, so it is
            // counted here.
            if (i < prepared.size())
                ++line;
            continue;
        }
        if (c == '/' && i + 1 < prepared.size() && prepared[i + 1] == '*')
        {
            const unsigned long startLine = line;
            prepared[i] = prepared[i + 1] = ' ';
            // Starting past the opening pair keeps its star from also serving as the first half of
            // the closing pair.
            for (i += 2;; ++i)
            {
                if (i + 1 >= prepared.size())
                    Malformed("unterminated comment", startLine);
                if (prepared[i] == '*' && prepared[i + 1] == '/')
                {
                    prepared[i] = prepared[i + 1] = ' ';
                    ++i;
                    break;
                }
                if (prepared[i] == '\n')
                    ++line;
                else
                    prepared[i] = ' ';
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (!rootSeen)
        {
            if (c != '{' && c != '[')
                Malformed("expected object or array", line);
            rootSeen = true;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            // With a limit of 64, the 65th bracket open at once throws. This bounds the recursion
            // of the reader and of VisitLeaves on parsed text.
            if (++depth > JsonConfigurationLoader::MaxNestingDepth)
                Malformed("nesting too deep", line);
        }
        else if (c == '}' || c == ']')
            --depth;
    }
    if (!rootSeen)
        Malformed("expected object or array", line);
    return prepared;
}

} // namespace

JsonConfigurationLoader::JsonConfigurationLoader(Logger* logger)
    : m_logger(logger != nullptr ? logger : Logger::Instance())
{
}

bool JsonConfigurationLoader::IsSecretKey(const std::string& key)
{
    const std::string lower = boost::algorithm::to_lower_copy(key);
    for (const char* word : SecretWords)
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

void JsonConfigurationLoader::ParseConfigurationText(const std::string& text, pt::ptree& tree)
{
    std::istringstream stream(PrepareText(text));
    // Parsing into a local and swapping last leaves the caller's tree as it was when the text is
    // malformed.
    pt::ptree parsed;
    pt::read_json(stream, parsed);
    tree.swap(parsed);
}

// property_tree gives array elements empty names, so unnamed children take the next index:
// {"a":[5,{"b":6}]} visits a.0 with 5, then a.1.b with 6. A child that has no children counts as a
// leaf, which is why an empty object or array arrives with an empty value; an empty root visits
// nothing.
void JsonConfigurationLoader::VisitLeaves(const std::string& prefix, const pt::ptree& node,
                                          const std::function<void(const std::string&, const std::string&)>& visit)
{
    const std::string base = prefix.empty() ? prefix : prefix + ".";
    unsigned int index = 0;
    for (const pt::ptree::value_type& child : node)
    {
        const std::string key = child.first.empty() ? base + std::to_string(index++) : base + child.first;
        if (!child.second.empty())
            VisitLeaves(key, child.second, visit);
        else
            visit(key, child.second.data());
    }
}

void JsonConfigurationLoader::FlattenConfigurationTree(const std::string& prefix, const pt::ptree& node)
{
    ConfigurationManager& store = *ConfigurationManager::Instance();
    VisitLeaves(prefix, node, [&](const std::string& key, const std::string& value) {
        // The whole dotted key is tested, so a secret word in a parent's name also masks the
        // values below it.
        if (const LogAt log{m_logger, LogLevel::Info})
            log("[ConfigFile] " + key + "=" + (IsSecretKey(key) ? "XXX" : value));
        // The tree holds scalars as text, so JSON null and the quoted string "null" look the same
        // here and neither is stored.
        if (value != "null")
            store.Set(key, value);
    });
}

void JsonConfigurationLoader::LoadJsonConfigurationFile(const boost::filesystem::path& path)
{
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(path, ec))
        return;
    std::ifstream stream(path.string(), std::ios::binary);
    if (!stream)
    {
        LogAt{m_logger, LogLevel::Error}("Unable to open JSON configuration file " + path.string());
        return;
    }
    pt::ptree tree;
    try
    {
        // Read one byte past the limit, so that a larger file is told from one at it.
        std::string text(MaxFileBytes + 1, '\0');
        stream.read(&text[0], static_cast<std::streamsize>(text.size()));
        // A file shorter than the buffer sets eof and fail, which is normal here; only bad marks a
        // real read error.
        if (stream.bad())
            throw std::ios_base::failure("read error");
        text.resize(static_cast<std::size_t>(stream.gcount()));
        ParseConfigurationText(text, tree);
    }
    catch (const std::exception& e)
    {
        LogAt{m_logger, LogLevel::Error}(e, "Failed to load JSON configuration file " + path.string());
        return;
    }
    FlattenConfigurationTree(std::string(), tree);
}

} // namespace Utility
} // namespace Tavrin
