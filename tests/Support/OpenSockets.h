#pragma once

// The sockets this process has open, as /proc/self/fd names them ("socket:[INODE]"):
// what a test compares before and after to see that nothing of a component is left.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Testing {

// The descriptors of this process that are sockets, each with its /proc/self/fd name.
inline std::map<int, std::string> OpenSocketDescriptors()
{
    std::map<int, std::string> sockets;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return sockets;
    while (const dirent* entry = ::readdir(folder))
    {
        char target[256];
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t size = ::readlink(path.c_str(), target, sizeof target - 1);
        if (size <= 0)
            continue;
        const std::string text(target, static_cast<std::size_t>(size));
        if (text.compare(0, 7, "socket:") == 0)
            sockets[std::atoi(entry->d_name)] = text;
    }
    ::closedir(folder);
    return sockets;
}

inline std::set<std::string> OpenSockets()
{
    std::set<std::string> sockets;
    for (const auto& socket : OpenSocketDescriptors())
        sockets.insert(socket.second);
    return sockets;
}

// Where a socket of OpenSockets() is ("tcp 0201520A:C350 0202520A:9F97 02", its
// line's local and remote address and state in /proc/self/net: 02 is SYN_SENT), for
// a failure's message; its name as it stands when no table lists it.
inline std::string DescribeSocket(const std::string& socket)
{
    const std::size_t open = socket.find('[');
    const std::string inode = open == std::string::npos ? std::string() : socket.substr(open + 1, socket.size() - open - 2);
    // The column of the inode: 10 in the tcp and udp tables, 7 in unix, 9 in netlink.
    const std::pair<const char*, std::size_t> tables[] = {{"tcp", 9},  {"tcp6", 9}, {"udp", 9},
                                                          {"udp6", 9}, {"unix", 6}, {"netlink", 8}};
    for (const auto& table : tables)
    {
        std::ifstream file(std::string("/proc/self/net/") + table.first);
        for (std::string line; std::getline(file, line);)
        {
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string word; fields >> word;)
                words.push_back(word);
            if (words.size() > table.second && words[table.second] == inode)
                return std::string(table.first) + " " + words[1] + " " + words[2] + " " + words[3];
        }
    }
    return socket;
}

// The sockets open now that were not open in before.
inline std::set<std::string> SocketsOpenedSince(const std::set<std::string>& before)
{
    std::set<std::string> now = OpenSockets();
    for (const std::string& socket : before)
        now.erase(socket);
    return now;
}

} // namespace Testing
} // namespace Tavrin
