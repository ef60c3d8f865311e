/*
 * Turns attribute types into names for texts. A constant table is copied once into a map by the
 * constructor, and GetName then only searches that map, falling back to the decimal number for a
 * type without a row. Since nothing changes the map after construction, lookups need no lock.
 */
#include "Net/Stun/StunAttributeTypeHelper.h"

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

// One row for each enumerator of StunAttributeType. The compiler does not check this: an
// enumerator added without a row still works, but is shown as its number.
const struct
{
    StunAttributeType type;
    const char* name;
} Names[] = {
    {StunAttributeType::Reserved, "Reserved"},
    {StunAttributeType::MappedAddress, "MappedAddress"},
    {StunAttributeType::ResponseAddress, "ResponseAddress"},
    {StunAttributeType::ChangeRequest, "ChangeRequest"},
    {StunAttributeType::SourceAddress, "SourceAddress"},
    {StunAttributeType::ChangedAddress, "ChangedAddress"},
    {StunAttributeType::UserName, "UserName"},
    {StunAttributeType::Password, "Password"},
    {StunAttributeType::MessageIntegrity, "MessageIntegrity"},
    {StunAttributeType::ErrorCode, "ErrorCode"},
    {StunAttributeType::UnknownAttributes, "UnknownAttributes"},
    {StunAttributeType::ReflectedFrom, "ReflectedFrom"},
    {StunAttributeType::ChannelNumber, "ChannelNumber"},
    {StunAttributeType::Lifetime, "Lifetime"},
    {StunAttributeType::Bandwidth, "Bandwidth"},
    {StunAttributeType::XorPeerAddress, "XorPeerAddress"},
    {StunAttributeType::Data, "Data"},
    {StunAttributeType::Realm, "Realm"},
    {StunAttributeType::Nonce, "Nonce"},
    {StunAttributeType::XorRelayedAddress, "XorRelayedAddress"},
    {StunAttributeType::RequestedAddressFamily, "RequestedAddressFamily"},
    {StunAttributeType::EvenPort, "EvenPort"},
    {StunAttributeType::RequestedTransport, "RequestedTransport"},
    {StunAttributeType::DoNotFragment, "DoNotFragment"},
    {StunAttributeType::XorMappedAddress, "XorMappedAddress"},
    {StunAttributeType::TimerValue, "TimerValue"},
    {StunAttributeType::ReservationToken, "ReservationToken"},
    {StunAttributeType::Priority, "Priority"},
    {StunAttributeType::UseCandidate, "UseCandidate"},
    {StunAttributeType::Padding, "Padding"},
    {StunAttributeType::ResponsePort, "ResponsePort"},
    {StunAttributeType::ConnectionId, "ConnectionId"},
    {StunAttributeType::XorMappedAddressOptional, "XorMappedAddressOptional"},
    {StunAttributeType::Software, "Software"},
    {StunAttributeType::AlternateServer, "AlternateServer"},
    {StunAttributeType::CacheTimeout, "CacheTimeout"},
    {StunAttributeType::Fingerprint, "Fingerprint"},
    {StunAttributeType::IceControlled, "IceControlled"},
    {StunAttributeType::IceControlling, "IceControlling"},
    {StunAttributeType::ResponseOrigin, "ResponseOrigin"},
    {StunAttributeType::OtherAddress, "OtherAddress"},
};

} // namespace

StunAttributeTypeHelper::StunAttributeTypeHelper()
{
    // Row order does not matter, but if a type stood here twice the later row would win. The
    // literal is copied into the map's std::string.
    for (const auto& row : Names)
        m_names[row.type] = row.name;
}

std::string StunAttributeTypeHelper::GetName(StunAttributeType type) const
{
    // find and not operator[], which would insert an empty name for an unknown type and cannot be
    // called in a const method.
    const auto found = m_names.find(type);
    // The cast is needed because a scoped enum does not convert to a number by itself. 0x8003 has
    // no row, so it comes out as "32771".
    return found != m_names.end() ? found->second : std::to_string(static_cast<unsigned>(type));
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
