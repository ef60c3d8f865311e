/*
 * Builds a candidate's foundation as text from its type, its transport and the index numbers of
 * its base and server addresses. The GetFoundation overloads all go through Build, which asks
 * GetAddressIndex for the numbers, so the same inputs give the same text on a later call. The
 * address list is the shared state, and the lock covers one lookup at a time, not a whole Build.
 */
#include "Net/Ice/IceFoundationManager.h"

#include "Utility/Threading/ScopedLock.h"

#include <cstdio>

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

// The enum's numeric value picks the letter, so the string must stay in the order of
// IceCandidateType. The unsigned cast sends negative values to '?' along with those from 6 up.
char TypeLetter(IceCandidateType type)
{
    static const char letters[] = "HSPRNT";
    const auto index = static_cast<std::uint32_t>(type);
    return index < 6 ? letters[index] : '?';
}

char TcpTypeLetter(IceTcpType tcpType)
{
    switch (tcpType)
    {
    case IceTcpType::Active:
        return 'A';
    case IceTcpType::Passive:
        return 'P';
    case IceTcpType::Simultaneous:
        return 'S';
    default:
        return '?';
    }
}

// Pads to at least four digits: 7 becomes "0007", while 12345 keeps its five.
void AppendIndex(std::size_t index, std::string& text)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%04zu", index);
    text += digits;
}

} // namespace

IceFoundationManager::IceFoundationManager() : m_mutex(TAVRIN_SOURCE_LOCATION, 0) {}

std::size_t IceFoundationManager::GetAddressIndex(const Stun::StunAddress& address)
{
    Threading::ScopedLock lock(m_mutex);
    // Position 0 gives index 1, which leaves 0 free for Build to mean that there is no server
    // address.
    for (std::size_t i = 0; i < m_addresses.size(); ++i)
        if (m_addresses[i] == address)
            return i + 1;
    m_addresses.push_back(address);
    return m_addresses.size();
}

std::string IceFoundationManager::Build(IceCandidateType type, const boost::optional<IceTcpType>& tcpType,
                                        const Stun::StunAddress& baseAddress, const Stun::StunAddress* serverAddress)
{
    // The base is numbered before the server, so that a first candidate's own
    // address takes the lower index.
    const std::size_t baseIndex = GetAddressIndex(baseAddress);
    const std::size_t serverIndex = serverAddress ? GetAddressIndex(*serverAddress) : 0;
    // For the type of value 0, base index 1 and no server, the result is "HUS00010000"; with the
    // TCP type Active it is "HTA00010000".
    std::string text(1, TypeLetter(type));
    if (tcpType)
    {
        text += 'T';
        text += TcpTypeLetter(*tcpType);
    }
    else
    {
        text += "US";
    }
    AppendIndex(baseIndex, text);
    AppendIndex(serverIndex, text);
    return text;
}

std::string IceFoundationManager::GetFoundation(IceCandidateType type, const Stun::StunAddress& baseAddress)
{
    return Build(type, boost::none, baseAddress, nullptr);
}

std::string IceFoundationManager::GetFoundation(IceCandidateType type, const Stun::StunAddress& baseAddress,
                                                const Stun::StunAddress& serverAddress)
{
    return Build(type, boost::none, baseAddress, &serverAddress);
}

std::string IceFoundationManager::GetFoundation(IceCandidateType type, IceTcpType tcpType,
                                                const Stun::StunAddress& baseAddress)
{
    return Build(type, tcpType, baseAddress, nullptr);
}

std::string IceFoundationManager::GetFoundation(IceCandidateType type, IceTcpType tcpType,
                                                const Stun::StunAddress& baseAddress,
                                                const Stun::StunAddress& serverAddress)
{
    return Build(type, tcpType, baseAddress, &serverAddress);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
