#pragma once

#include <boost/optional/optional.hpp>

#include <string>

namespace Tavrin {
namespace Utility {

enum class HashAlgorithmType
{
    Sha1 = 0,
    Sha256 = 1,
    Crc32 = 2,
    Md5 = 3,
};

// The name a file's metadata gives the type: "SHA-1", "SHA-256" or "MD5". CRC-32 and
// values outside the enumeration have no name.
boost::optional<std::string> HashAlgorithmTypeToString(HashAlgorithmType type);

// The type of a metadata name, compared whole and without regard to case; any other
// name, "CRC32" included, gives none.
boost::optional<HashAlgorithmType> ParseHashAlgorithmType(const std::string& name);

} // namespace Utility
} // namespace Tavrin
