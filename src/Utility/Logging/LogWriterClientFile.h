#pragma once

#include "Utility/Logging/ILogWriter.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace boost {
namespace filesystem {
class path;
}
} // namespace boost

namespace Tavrin {
namespace Utility {

class StdioFileHandle;

// Writes log lines into files named <name>-<local start time and UTC offset, every
// ":" as "-">.log in one folder, for example Tavrin.Corvath-2024-03-05T14-07-09+01-00.log.
// A new file starts when the next line would make the current one larger than the
// byte limit (exactly full does not rotate); then the oldest files of this log are
// deleted so that at most maxFileCount remain, the new one included. A file started
// in the same second as an existing one gets "_0001", "_0002"... before ".log", so no
// file is ever emptied by another. Only files named exactly so belong to this log.
// At start the newest file of this log is continued. Not thread-safe: the producer
// calls it under its lock.
class LogWriterClientFile : public ILogWriter
{
public:
    // Creates the folder (throws FilesystemException when it cannot), deletes old
    // files down to maxFileCount and reopens the newest one for appending.
    LogWriterClientFile(const std::string& directory, const std::string& name, std::uint64_t maxFileBytes,
                        std::int32_t maxFileCount);
    ~LogWriterClientFile() override;

    // Writes the line and "\n" with one write and a flush; throws FilesystemException
    // when a file cannot be created or the line cannot be written whole.
    void Log(const Utf8String& line) override;

    // This log's files in the folder, oldest first.
    std::vector<std::string> ListLogFiles() const;

    // Whether a file name is one of this log's: name, "-", a start stamp, an optional
    // "_" and four digits, ".log".
    bool IsOwnLogFileName(const std::string& fileName) const;

private:
    void GetCurrentLogInfo();
    void CreateNewLogFile();
    void DeleteOldLogFiles(std::int32_t keep);

    std::string m_directory;
    std::int64_t m_maxFileBytes;
    std::int32_t m_maxFileCount;
    std::string m_name;
    std::string m_currentPath;
    boost::shared_ptr<StdioFileHandle> m_currentFile;
    std::uint64_t m_currentSize;
};

} // namespace Utility
} // namespace Tavrin
