#pragma once

// Loads the optional JSON configuration file into the ConfigurationManager: every
// scalar is stored under the member names that lead to it joined by ".", array
// elements numbered from 0 ({"Tavrin":{"Application":{"LogLevel":"Debug"}}} gives
// "Tavrin.Application.LogLevel" = "Debug"); numbers, true and false keep the text
// they have in the file, null values are not stored, empty objects and arrays are
// stored as empty values. // and /* */ comments are allowed, the root must be an
// object or an array.

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <cstddef>
#include <functional>
#include <string>

namespace Tavrin {
namespace Utility {

class Logger;

class JsonConfigurationLoader
{
public:
    // Logs through the given logger, the process-wide one when none is given.
    explicit JsonConfigurationLoader(Logger* logger = nullptr);

    // Files larger than this are refused as malformed.
    static const std::size_t MaxFileBytes = 4 * 1024 * 1024;
    // Objects and arrays nested deeper than this are refused as malformed.
    static const int MaxNestingDepth = 64;

    // A path that is not a regular file is ignored silently. A file that cannot be
    // opened, or does not parse, is logged at Error and stores nothing. Each leaf is
    // logged at Info as "[ConfigFile] key=value", the values of secret-looking keys
    // (password, pwd, key, secret, token) as "XXX". Text that is not UTF-8 is a
    // format error like any other.
    void LoadJsonConfigurationFile(const boost::filesystem::path& path);

    // Stores every leaf under node with keys that begin with prefix (empty for the root).
    void FlattenConfigurationTree(const std::string& prefix, const boost::property_tree::ptree& node);

    // Parses configuration text under the file's rules into tree; throws a
    // std::runtime_error (boost's json_parser_error) with the line for malformed text.
    static void ParseConfigurationText(const std::string& text, boost::property_tree::ptree& tree);

    // Calls visit(key, value) for every leaf under node in document order, the value
    // as the file has it (also "null"), as the flattening names them.
    static void VisitLeaves(const std::string& prefix, const boost::property_tree::ptree& node,
                            const std::function<void(const std::string& key, const std::string& value)>& visit);

    // Whether the key looks like it holds a secret, whose value no log line shows.
    static bool IsSecretKey(const std::string& key);

private:
    Logger* m_logger;
};

} // namespace Utility
} // namespace Tavrin
