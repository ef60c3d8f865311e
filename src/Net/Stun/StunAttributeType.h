/*
 * Gives the STUN, TURN and ICE attribute types their wire numbers, in a 16-bit enum that can also
 * carry a number outside the list. The values are fixed by the protocol, so they must not be
 * renumbered; a new one also needs a row in the StunAttributeTypeHelper table to be shown by name.
 */
#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// The 16-bit attribute type. Types outside this list travel as their number.
enum class StunAttributeType : std::uint16_t
{
    Reserved = 0x0000,
    MappedAddress = 0x0001,
    ResponseAddress = 0x0002,
    ChangeRequest = 0x0003,
    SourceAddress = 0x0004,
    ChangedAddress = 0x0005,
    UserName = 0x0006,
    Password = 0x0007,
    MessageIntegrity = 0x0008,
    ErrorCode = 0x0009,
    UnknownAttributes = 0x000A,
    ReflectedFrom = 0x000B,
    ChannelNumber = 0x000C,
    Lifetime = 0x000D,
    Bandwidth = 0x0010,
    XorPeerAddress = 0x0012,
    Data = 0x0013,
    Realm = 0x0014,
    Nonce = 0x0015,
    XorRelayedAddress = 0x0016,
    RequestedAddressFamily = 0x0017,
    EvenPort = 0x0018,
    RequestedTransport = 0x0019,
    DoNotFragment = 0x001A,
    XorMappedAddress = 0x0020,
    TimerValue = 0x0021,
    ReservationToken = 0x0022,
    Priority = 0x0024,
    UseCandidate = 0x0025,
    Padding = 0x0026,
    ResponsePort = 0x0027,
    ConnectionId = 0x002A,
    // From here on the top bit is set, which in STUN marks attributes a receiver may ignore if it
    // does not know them. This one is 0x0020 with that bit added.
    XorMappedAddressOptional = 0x8020,
    Software = 0x8022,
    AlternateServer = 0x8023,
    CacheTimeout = 0x8027,
    Fingerprint = 0x8028,
    IceControlled = 0x8029,
    IceControlling = 0x802A,
    ResponseOrigin = 0x802B,
    OtherAddress = 0x802C,
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
