/*
 * Creates and exports fixed-size session ids. The FromBytes overloads copy without a length check
 * and rely on the caller, while Generate fills the whole array from a random generator.
 */
#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"

#include "Utility/Random/CryptographicRandomByteGenerator.h"
#include "Utility/Text/HexEncoding.h"

#include <cstring>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

PeerToPeerSessionId::PeerToPeerSessionId() : m_bytes() {}

PeerToPeerSessionId PeerToPeerSessionId::FromBytes(const void* data)
{
    PeerToPeerSessionId id;
    std::memcpy(id.m_bytes.data(), data, GetSize());
    return id;
}

PeerToPeerSessionId PeerToPeerSessionId::FromBytes(const std::string& bytes)
{
    // A shorter string would be read past its end; ReadPeerToPeerSessionId compares the size
    // before it calls this.
    return FromBytes(bytes.data());
}

PeerToPeerSessionId PeerToPeerSessionId::Generate(Utility::IRandomByteGenerator& generator)
{
    PeerToPeerSessionId id;
    generator.Generate(id.m_bytes.data(), id.m_bytes.size());
    return id;
}

PeerToPeerSessionId PeerToPeerSessionId::Generate()
{
    Utility::CryptographicRandomByteGenerator generator;
    return Generate(generator);
}

std::string PeerToPeerSessionId::ToBytes() const
{
    // The length is passed explicitly because an id may contain zero bytes, at which a string
    // built from the pointer alone would stop.
    return std::string(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
}

std::string PeerToPeerSessionId::ToString() const
{
    return Utility::ToHexString(m_bytes.data(), m_bytes.size());
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
