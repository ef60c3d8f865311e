#pragma once

// The programs and Python modules from the machine that tests start, each with the
// Debian package that brings it: a test asks for what it starts here, and a missing
// one fails the test (never skips it) with the package to add to scripts/setup:
//
//   ChildProcess server("exec " + OutsideProgram("turnserver") + " -c ...");
//     // turnserver not found: add coturn to scripts/setup
//   RunProgram(PythonWithModules({"aioice"}) + " script.py");
//     // python3 module aioice not found: add python3-aioice to scripts/setup
//
// The tables below are the list of record: the unit test OutsidePrograms.MatchScriptsSetup
// (tests/Support/check_outside_programs.py) compares them with the packages that
// scripts/setup installs for the tests and with what the tests ask for, both ways.
// The failure is an exception, which fails the running test; no gtest here, since
// the benchmarks start the local edge service through these helpers too.

#include "Support/ChildProcess.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Tavrin {
namespace Testing {

struct OutsidePackage
{
    const char* name;
    const char* package;
};

// Programs, by the name they are started with.
inline constexpr OutsidePackage OutsideProgramPackages[] = {
    {"aria2c", "aria2"},
    {"base32", "coreutils"},
    {"base64", "coreutils"},
    {"basenc", "coreutils"},
    {"chmod", "coreutils"},
    {"chown", "coreutils"},
    {"date", "coreutils"},
    {"env", "coreutils"},
    {"head", "coreutils"},
    {"md5sum", "coreutils"},
    {"sha1sum", "coreutils"},
    {"sha256sum", "coreutils"},
    {"chattr", "e2fsprogs"},
    {"hostname", "hostname"},
    {"ip", "iproute2"},
    {"jq", "jq"},
    {"nft", "nftables"},
    {"nginx", "nginx"},
    {"openssl", "openssl"},
    {"protoc", "protobuf-compiler"},
    {"python3", "python3"},
    {"setpriv", "util-linux"},
    {"socat", "socat"},
    {"sqlcipher", "sqlcipher"},
    {"sqlite3", "sqlite3"},
    {"squid", "squid"},
    {"stun", "stun-client"},
    {"tinyproxy", "tinyproxy"},
    {"turnserver", "coturn"},
    {"turnutils_peer", "coturn"},
    {"turnutils_stunclient", "coturn"},
    {"turnutils_uclient", "coturn"},
    {"xdotool", "xdotool"},
    {"Xvfb", "xvfb"},
    {"zenity", "zenity"},
};

// Python modules, by the name they are imported with, for /usr/bin/python3.
inline constexpr OutsidePackage PythonModulePackages[] = {
    {"aioice", "python3-aioice"},
    {"google.protobuf", "python3-protobuf"},
    {"websockets", "python3-websockets"},
};

// What OutsideProgram() and PythonWithModules() throw: the test fails with its text.
class MissingOutsideProgram : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace Detail {

inline const char* PackageOf(const OutsidePackage* begin, const OutsidePackage* end, const std::string& name)
{
    for (const OutsidePackage* entry = begin; entry != end; ++entry)
        if (name == entry->name)
            return entry->package;
    return nullptr;
}

inline bool IsExecutableFile(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path from PATH, then from the system folders that a user's PATH may
// leave out (nginx, squid, ip and nft live in /usr/sbin); empty when it is nowhere.
inline std::string FindOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = std::string(path != nullptr ? path : "") + ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size())
    {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && IsExecutableFile(folder + "/" + name))
            return folder + "/" + name;
        start = end + 1;
    }
    return std::string();
}

// Remembered answers: a test process asks for the same things again and again.
template <typename Find>
std::string Remembered(std::map<std::string, std::string>& answers, const std::string& key, Find find)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const auto known = answers.find(key);
    if (known != answers.end())
        return known->second;
    return answers[key] = find();
}

inline std::string NotInTable(const std::string& what)
{
    return what + " is not in the tables of tests/Support/OutsidePrograms.h: add it there with its Debian "
                  "package, and the package to scripts/setup";
}

} // namespace Detail

// The absolute path of the program (no blanks or quotes in it: fit for a command line).
inline std::string OutsideProgram(const std::string& name)
{
    const char* package = Detail::PackageOf(std::begin(OutsideProgramPackages), std::end(OutsideProgramPackages), name);
    if (package == nullptr)
        throw MissingOutsideProgram(Detail::NotInTable("the program " + name));
    static std::map<std::string, std::string> found;
    const std::string path = Detail::Remembered(found, name, [&] { return Detail::FindOnPath(name); });
    if (path.empty())
        throw MissingOutsideProgram(name + " not found: add " + package + " to scripts/setup");
    return path;
}

// Debian's own interpreter, /usr/bin/python3 (a python3 earlier on PATH may lack
// Debian's modules), once it has been seen to import every one of the modules.
inline std::string PythonWithModules(const std::vector<std::string>& modules = {})
{
    const std::string python = "/usr/bin/python3";
    if (!Detail::IsExecutableFile(python))
        throw MissingOutsideProgram(
            python + " not found: add " +
            Detail::PackageOf(std::begin(OutsideProgramPackages), std::end(OutsideProgramPackages), "python3") +
            " to scripts/setup");
    static std::map<std::string, std::string> imported;
    for (const std::string& module : modules)
    {
        const char* package =
            Detail::PackageOf(std::begin(PythonModulePackages), std::end(PythonModulePackages), module);
        if (package == nullptr)
            throw MissingOutsideProgram(Detail::NotInTable("the Python module " + module));
        const std::string answer = Detail::Remembered(imported, module, [&] {
            ChildProcess child({python, "-c", "import " + module}, {}, ChildProcess::FileOutput, "/dev/null");
            return child.Wait() == 0 ? std::string("yes") : std::string();
        });
        if (answer.empty())
            throw MissingOutsideProgram("python3 module " + module + " not found: add " + package +
                                        " to scripts/setup");
    }
    return python;
}

} // namespace Testing
} // namespace Tavrin
