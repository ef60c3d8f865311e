#pragma once

// The file that the crash test of the download store downloads (DriftwellChild
// pieces) and checks: 16 pieces of 4 KiB, the last 100 bytes short.

#include "Net/Driftwell/DriftwellTestFiles.h"

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Testing {

constexpr std::size_t CrashTestPieceLength = 4096;

inline std::string CrashTestContent()
{
    return PatternBytes(20150701, 16 * CrashTestPieceLength - 100);
}

inline boost::posix_time::ptime CrashTestDate()
{
    return boost::posix_time::from_iso_string("20150701T130509");
}

inline Net::Driftwell::DownloadFileMetadataPtr CrashTestMetadata(const std::string& url)
{
    return MetadataOf(CrashTestContent(), CrashTestPieceLength, url);
}

} // namespace Testing
} // namespace Tavrin
