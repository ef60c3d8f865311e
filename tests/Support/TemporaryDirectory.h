#pragma once

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <string>

namespace Tavrin {
namespace Testing {

// A fresh empty folder below the system's temporary folder, removed with all its
// contents when the object goes.
class TemporaryDirectory
{
public:
    TemporaryDirectory()
        : m_path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tavrin-test-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(m_path);
    }
    ~TemporaryDirectory()
    {
        boost::system::error_code ec;
        boost::filesystem::remove_all(m_path, ec);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const boost::filesystem::path& Path() const { return m_path; }
    std::string String() const { return m_path.string(); }

private:
    boost::filesystem::path m_path;
};

} // namespace Testing
} // namespace Tavrin
