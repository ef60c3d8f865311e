/*
 * Converts between digest types and their metadata names by searching one table in both
 * directions, so a type without a row, such as Crc32, has no name and cannot be parsed.
 */
#include "Utility/Crypto/HashAlgorithmType.h"

#include <boost/algorithm/string/predicate.hpp>

namespace Tavrin {
namespace Utility {

namespace {

struct NamedType
{
    HashAlgorithmType type;
    const char* name;
};

// In the order names are compared.
const NamedType kNamedTypes[] = {
    {HashAlgorithmType::Sha1, "SHA-1"},
    {HashAlgorithmType::Sha256, "SHA-256"},
    {HashAlgorithmType::Md5, "MD5"},
};

} // namespace

boost::optional<std::string> HashAlgorithmTypeToString(HashAlgorithmType type)
{
    for (const NamedType& named : kNamedTypes)
        if (named.type == type)
            return std::string(named.name);
    return boost::none;
}

boost::optional<HashAlgorithmType> ParseHashAlgorithmType(const std::string& name)
{
    // The hyphen counts: "sha-256" gives Sha256, but "SHA256" matches no row and gives none.
    for (const NamedType& named : kNamedTypes)
        if (boost::algorithm::iequals(name, named.name))
            return named.type;
    return boost::none;
}

} // namespace Utility
} // namespace Tavrin
