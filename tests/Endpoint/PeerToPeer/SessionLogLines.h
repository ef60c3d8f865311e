#pragma once

// What a process's log says of its peer-to-peer sessions, for the tests that read
// the logs of the test peer programs and of the built executable.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

// The lines of a log that hold text, for a failure's message and for the checks.
inline std::string LinesWith(const std::string& log, const std::string& text)
{
    std::istringstream lines(log);
    std::string found;
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos)
            found += line + "\n";
    return found;
}

// What a session's log says of its connected paths, in order: the text after each
// "Connected: " and "Modified: " of that session ("UDP with fail over to Relay").
inline std::vector<std::string> SessionDescriptions(const std::string& log, const std::string& sessionLogId)
{
    const std::string session = "[PeerToPeer " + sessionLogId + "] ";
    std::vector<std::string> descriptions;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        for (const std::string& word : {std::string("Connected: "), std::string("Modified: ")})
        {
            const std::size_t at = line.find(session + word);
            if (at != std::string::npos)
                descriptions.push_back(line.substr(at + session.size() + word.size()));
        }
    }
    return descriptions;
}

// Whether the session's log says that its paths came to that description, at its
// connect or at a change after.
inline bool DescribedAs(const std::string& log, const std::string& sessionLogId, const std::string& description)
{
    const std::vector<std::string> descriptions = SessionDescriptions(log, sessionLogId);
    return std::find(descriptions.begin(), descriptions.end(), description) != descriptions.end();
}

} // namespace Testing
} // namespace Tavrin
