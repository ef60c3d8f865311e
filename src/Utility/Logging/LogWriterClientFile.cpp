/*
 * Appends lines to the current log file and moves to a new one when the size limit would be
 * passed. The constructor prepares the folder, prunes old files and tries to reopen the newest;
 * Log then rotates if needed, creates a file if none is open, writes and flushes. File names carry
 * the order between runs, so CreateNewLogFile has to produce names that IsOwnLogFileName accepts
 * and that sort after those of the same second. An empty m_currentFile means that the next Log
 * call makes a file.
 */
#include "Utility/Logging/LogWriterClientFile.h"

#include "Utility/Logging/LocalTimeStamp.h"
#include "Utility/Files/StdioFileHandle.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace Tavrin {
namespace Utility {

namespace fs = boost::filesystem;

namespace {

// "2024-03-05T14-07-09+01-00": the start stamp with every ":" replaced by "-".
const char StampShape[] = "dddd-dd-ddTdd-dd-dd+dd-dd";
const std::size_t StampLength = sizeof(StampShape) - 1;
const char Extension[] = ".log";
const int MaxSameSecondFiles = 9999;

// In a shape, 'd' stands for a digit, '+' for either sign, and other characters for themselves.
// Text too short for the shape fails before it is indexed.
bool MatchesShape(const std::string& text, std::size_t offset, const char* shape, std::size_t length)
{
    if (text.size() < offset + length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = text[offset + i];
        switch (shape[i])
        {
        case 'd':
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
            break;
        case '+':
            if (c != '+' && c != '-')
                return false;
            break;
        default:
            if (c != shape[i])
                return false;
        }
    }
    return true;
}

boost::system::error_code LastError()
{
    // EIO is used when errno was left at 0, so that a failure never carries a success code.
    return boost::system::error_code(errno != 0 ? errno : EIO, boost::system::system_category());
}

std::FILE* Open(const std::string& path, const char* mode)
{
    errno = 0;
    return std::fopen(path.c_str(), mode);
}

} // namespace

// The limit is clamped because Log compares signed values: without it, a limit above the int64
// maximum would turn negative and start a new file for every line.
LogWriterClientFile::LogWriterClientFile(const std::string& directory, const std::string& name,
                                         std::uint64_t maxFileBytes, std::int32_t maxFileCount)
    : m_directory(directory),
      m_maxFileBytes(static_cast<std::int64_t>(
          std::min<std::uint64_t>(maxFileBytes, std::numeric_limits<std::int64_t>::max()))),
      m_maxFileCount(maxFileCount),
      m_name(name),
      m_currentSize(0)
{
    GetCurrentLogInfo();
}

LogWriterClientFile::~LogWriterClientFile() = default;

bool LogWriterClientFile::IsOwnLogFileName(const std::string& fileName) const
{
    // The "-" right after the name keeps logs with a common start apart: for the name "Tavrin",
    // "Tavrin.Corvath-..." has "." there and is rejected.
    if (fileName.compare(0, m_name.size(), m_name) != 0 || fileName.size() < m_name.size() + 1 ||
        fileName[m_name.size()] != '-')
        return false;
    std::size_t position = m_name.size() + 1;
    if (!MatchesShape(fileName, position, StampShape, StampLength))
        return false;
    position += StampLength;
    if (MatchesShape(fileName, position, "_dddd", 5))
        position += 5;
    return fileName.compare(position, std::string::npos, Extension) == 0;
}

std::vector<std::string> LogWriterClientFile::ListLogFiles() const
{
    std::vector<std::string> files;
    boost::system::error_code ec;
    if (!fs::is_directory(m_directory, ec))
        return files;
    fs::directory_iterator it(m_directory, ec);
    if (ec)
        return files;
    for (const fs::directory_iterator end; it != end; it.increment(ec))
    {
        if (ec)
            break;
        // Kept apart from ec, so a file whose status cannot be read is skipped without ending the
        // listing.
        boost::system::error_code statusError;
        if (!fs::is_regular_file(it->path(), statusError))
            continue;
        if (IsOwnLogFileName(it->path().filename().string()))
            files.push_back(it->path().string());
    }
    // The stamp follows the name, so byte order is start order (while the UTC offset
    // stays the same); a same-second file's "_" sorts after the plain one's ".".
    std::sort(files.begin(), files.end());
    return files;
}

void LogWriterClientFile::DeleteOldLogFiles(std::int32_t keep)
{
    const std::vector<std::string> files = ListLogFiles();
    const std::size_t kept = keep > 0 ? static_cast<std::size_t>(keep) : 0;
    // Written as a sum because files.size() - kept would wrap when fewer files exist than are
    // kept. With 5 files and 3 kept, indexes 0 and 1 are removed.
    for (std::size_t i = 0; i + kept < files.size(); ++i)
    {
        boost::system::error_code ec;
        fs::remove(files[i], ec);
    }
}

void LogWriterClientFile::GetCurrentLogInfo()
{
    boost::system::error_code ec;
    fs::create_directories(m_directory, ec);
    if (ec)
        ThrowFilesystemException(TAVRIN_SOURCE_LOCATION, ec, m_directory);

    DeleteOldLogFiles(m_maxFileCount);
    const std::vector<std::string> files = ListLogFiles();
    // From here on a failure just leaves m_currentFile empty, and the first Log call creates a
    // file.
    if (files.empty())
        return;
    const std::string& newest = files.back();
    const std::uintmax_t size = fs::file_size(newest, ec);
    if (ec)
        return;
    std::FILE* stream = Open(newest, "ae");
    if (stream == nullptr)
        return;
    m_currentFile = boost::make_shared<StdioFileHandle>(stream);
    m_currentPath = newest;
    m_currentSize = size;
}

void LogWriterClientFile::CreateNewLogFile()
{
    std::string stamp;
    const LocalTimeStamp now = LocalTimeStamp::Now();
    now.AppendDateTime(stamp, false);
    now.AppendUtcOffset(stamp);
    // Done after both parts are appended, since the offset contains a ":" too and StampShape
    // expects "-" in its place.
    std::replace(stamp.begin(), stamp.end(), ':', '-');

    const std::string base = (fs::path(m_directory) / (m_name + "-" + stamp)).string();
    // A file started in the same second as others of this log gets the next number
    // after theirs: its name must sort after theirs, or the rotation would take it
    // for the oldest.
    int next = 0;
    for (const std::string& existing : ListLogFiles())
    {
        if (existing.compare(0, base.size(), base) != 0)
            continue;
        const std::string rest = existing.substr(base.size());
        // rest is ".log" or has the form "_0001.log"; skipping the "_" reads 1 there, so the next
        // number is 2.
        const int number = rest == Extension ? 0 : std::atoi(rest.c_str() + 1);
        next = std::max(next, number + 1);
    }
    // "x": never open a file that exists, which would empty it; another writer may
    // have taken the name since the listing.
    std::string path = base + Extension;
    std::FILE* stream = nullptr;
    // This is the error reported if next is already past the maximum and the loop opens nothing.
    errno = EEXIST;
    for (int n = next; n <= MaxSameSecondFiles; ++n)
    {
        std::string suffix;
        if (n > 0)
        {
            suffix = std::to_string(n);
            suffix.insert(0, 4 - suffix.size(), '0');
            suffix.insert(0, 1, '_');
        }
        path = base + suffix + Extension;
        stream = Open(path, "wxe");
        if (stream != nullptr || errno != EEXIST)
            break;
    }
    if (stream == nullptr)
        ThrowFilesystemException(TAVRIN_SOURCE_LOCATION, LastError(), path);
    m_currentFile = boost::make_shared<StdioFileHandle>(stream);
    m_currentPath = path;
    m_currentSize = 0;
}

void LogWriterClientFile::Log(const Utf8String& line)
{
    std::string record;
    record.reserve(line.size() + 1);
    record += line;
    record.push_back('\n');

    // With a limit of 1048576 and 1048570 bytes used, 5 characters plus "\n" still fit, and 6
    // start a new file. The check runs once per call, so a record longer than the whole limit is
    // still written.
    if (m_currentFile &&
        static_cast<std::int64_t>(m_currentSize + record.size()) > m_maxFileBytes)
    {
        // Emptied before the new file is made, so that if creation throws, the next call tries
        // again. One file fewer than the maximum is kept, to leave room for the new one.
        m_currentFile.reset();
        DeleteOldLogFiles(m_maxFileCount - 1);
    }
    if (!m_currentFile)
        CreateNewLogFile();

    errno = 0;
    const std::size_t written = std::fwrite(record.data(), 1, record.size(), m_currentFile->Get());
    if (written < record.size())
    {
        // Count what did reach the file, so that the limit still holds.
        m_currentSize += written;
        ThrowFilesystemException(TAVRIN_SOURCE_LOCATION, LastError(), m_currentPath);
    }
    // Pushes the line out of the stdio buffer, so that a write error shows up in this call and not
    // in a later one.
    if (std::fflush(m_currentFile->Get()) != 0)
        ThrowFilesystemException(TAVRIN_SOURCE_LOCATION, LastError(), m_currentPath);
    m_currentSize += record.size();
}

} // namespace Utility
} // namespace Tavrin
