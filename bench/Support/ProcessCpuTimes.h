#pragma once

// CPU time (user + system) of this process's descendants, read from /proc, so that a
// benchmark that runs several programs can say which of them used the processor over
// a stretch of its run:
//
//   ProcessCpuTimes before = ProcessCpuTimes::Take();
//   ...
//   std::printf("%s", ProcessCpuTimes::Take().Since(before, names, seconds).c_str());
//
// A process that ended between the two snapshots is missing from the second one and
// so from the account.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

namespace Tavrin {
namespace Bench {

class ProcessCpuTimes
{
public:
    static ProcessCpuTimes Take()
    {
        std::map<pid_t, Entry> all;
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr)
            return ProcessCpuTimes();
        while (const dirent* entry = ::readdir(proc))
        {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            Entry read;
            if (end != entry->d_name && *end == '\0' && Read(static_cast<pid_t>(pid), read))
                all[static_cast<pid_t>(pid)] = read;
        }
        ::closedir(proc);
        ProcessCpuTimes snapshot;
        const pid_t self = ::getpid();
        for (const auto& process : all)
        {
            pid_t up = process.second.parent;
            for (int depth = 0; depth < 16 && up > 1 && up != self; ++depth)
            {
                const auto parent = all.find(up);
                up = parent == all.end() ? 0 : parent->second.parent;
            }
            if (up == self)
                snapshot.m_entries.insert(process);
        }
        return snapshot;
    }

    // One line per name: the CPU seconds used since `before`, and their share of
    // `seconds` of wall time (100 %: one core all the time). A process is named by
    // `names` when it is there, else by its command name; processes of one name add up.
    std::string Since(const ProcessCpuTimes& before, const std::map<pid_t, std::string>& names,
                      double seconds) const
    {
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        std::map<std::string, double> used;
        double total = 0;
        for (const auto& process : m_entries)
        {
            const auto earlier = before.m_entries.find(process.first);
            const unsigned long long start = earlier == before.m_entries.end() ? 0 : earlier->second.ticks;
            const double cpu = static_cast<double>(process.second.ticks - start) / tick;
            const auto name = names.find(process.first);
            used[name == names.end() ? process.second.command : name->second] += cpu;
            total += cpu;
        }
        std::ostringstream out;
        out.setf(std::ios::fixed);
        out.precision(1);
        for (const auto& entry : used)
            out << "  cpu " << entry.first << ": " << entry.second << " s (" << 100 * entry.second / seconds
                << " % of one core)\n";
        out << "  cpu, all of them: " << total << " s of " << seconds << " s\n";
        return out.str();
    }

private:
    struct Entry
    {
        std::string command;
        pid_t parent = 0;
        unsigned long long ticks = 0;
    };

    static bool Read(pid_t pid, Entry& entry)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(in, text))
            return false;
        const std::size_t open = text.find('(');
        const std::size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            return false;
        entry.command = text.substr(open + 1, close - open - 1);
        // After the command: state, ppid, pgrp, session, tty, tpgid, flags, minflt,
        // cminflt, majflt, cmajflt, utime, stime.
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long values[10] = {};
        fields >> state;
        for (long& value : values)
            fields >> value;
        unsigned long long user = 0, system = 0;
        fields >> user >> system;
        if (!fields)
            return false;
        entry.parent = static_cast<pid_t>(values[0]);
        entry.ticks = user + system;
        return true;
    }

    std::map<pid_t, Entry> m_entries;
};

} // namespace Bench
} // namespace Tavrin
