/*
 * Converts a message type and payload length to and from their eight bytes on the link, and gives
 * the types readable names for text output. The decoding constructor and SerializeImpl mirror each
 * other, so a change to a byte position in one needs the same change in the other. Neither checks
 * the type against the known enumerators: an unlisted byte is carried as it is, and ToString shows
 * its number.
 */
#include "Tavrin.Corvath/RemoteControl/RCMessageHeader.h"

#include "Utility/Buffers/Serialization.h"

#include <cstdint>
#include <cstring>

namespace Tavrin {
namespace RemoteControl {

namespace {

struct TypeName
{
    RCMessageHeader::RCMessageType type;
    const char* name;
};

// ToString searches this list by value, because the enumerators have gaps (20 is followed by 30,
// and 36 by 100) and cannot serve as indexes. An enumerator without a row here is printed as
// unknown.
const TypeName TypeNames[] = {
    {RCMessageHeader::VideoPacket, "VideoPacket"},
    {RCMessageHeader::MouseEvent, "MouseEvent"},
    {RCMessageHeader::KeyEvent, "KeyEvent"},
    {RCMessageHeader::CaptureFrame, "CaptureFrame"},
    {RCMessageHeader::SharedMemoryCreated, "SharedMemoryCreated"},
    {RCMessageHeader::SharedMemoryReleased, "SharedMemoryReleased"},
    {RCMessageHeader::CaptureCompleted, "CaptureCompleted"},
    {RCMessageHeader::SASEvent, "SASEvent"},
    {RCMessageHeader::DesktopAgentShutdown, "DesktopAgentShutdown"},
    {RCMessageHeader::CreateSharedMemory, "CreateSharedMemory"},
    {RCMessageHeader::FrameReleased, "FrameReleased"},
    {RCMessageHeader::FrameAcknowledgement, "FrameAcknowledgement"},
    {RCMessageHeader::ResetKeys, "ResetKeys"},
    {RCMessageHeader::ClipboardEvent, "ClipboardEvent"},
    {RCMessageHeader::HostDesktopConfiguration, "HostDesktopConfiguration"},
    {RCMessageHeader::UpdateMonitorId, "UpdateMonitorId"},
    {RCMessageHeader::CursorImage, "CursorImage"},
    {RCMessageHeader::PingMessage, "PingMessage"},
    {RCMessageHeader::HostTerminalSessionList, "HostTerminalSessionList"},
    {RCMessageHeader::UpdateTerminalSessionId, "UpdateTerminalSessionId"},
    {RCMessageHeader::SessionNotSupported, "SessionNotSupported"},
    {RCMessageHeader::SessionRequestMessage, "SessionRequestMessage"},
    {RCMessageHeader::TerminalSessionConnected, "TerminalSessionConnected"},
    {RCMessageHeader::TerminalSessionDisconnected, "TerminalSessionDisconnected"},
    {RCMessageHeader::PrivateSessionDisconnected, "PrivateSessionDisconnected"},
    {RCMessageHeader::ClientDisconnected, "ClientDisconnected"},
    {RCMessageHeader::ClientDisconnectAcknowledged, "ClientDisconnectAcknowledged"},
    {RCMessageHeader::UserInterfaceSessionStatus, "UserInterfaceSessionStatus"},
};

std::uint32_t ReadBigEndian32(const std::uint8_t* bytes)
{
    // Each byte is widened before its shift; left as a promoted int, a first byte of 128 or more
    // would not fit when moved up 24 bits. Bytes 0, 0, 1, 2 give 258.
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

} // namespace

RCMessageHeader::RCMessageHeader(RCMessageType type, std::size_t length) : m_type(type), m_length(length) {}

// Reads up to buffer.data[offset + 7] with no bounds check. Bytes 0, 0, 0, 3, 0, 0, 1, 0 decode to
// KeyEvent with length 256.
RCMessageHeader::RCMessageHeader(const Utility::ConstBufferDescriptor& buffer, std::size_t offset)
    : m_type(static_cast<RCMessageType>(buffer.data[offset + 3])), m_length(ReadBigEndian32(buffer.data + offset + 4))
{
}

std::string RCMessageHeader::ToString(RCMessageType type)
{
    for (const TypeName& entry : TypeNames)
        if (entry.type == type)
            return entry.name;
    return "Unknown(" + std::to_string(static_cast<unsigned int>(type)) + ")";
}

void RCMessageHeader::SerializeImpl(void* destination, std::size_t size) const
{
    // Both tests run before anything is written, so the destination is untouched when this throws.
    // The length test keeps the narrowing below lossless: 4,294,967,296 would otherwise go out as
    // 0.
    if (size < HeaderSize || m_length > UINT32_MAX)
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    const std::uint32_t length = static_cast<std::uint32_t>(m_length);
    const std::uint8_t bytes[HeaderSize] = {0,
                                            0,
                                            0,
                                            static_cast<std::uint8_t>(m_type),
                                            static_cast<std::uint8_t>(length >> 24),
                                            static_cast<std::uint8_t>(length >> 16),
                                            static_cast<std::uint8_t>(length >> 8),
                                            static_cast<std::uint8_t>(length)};
    // Copies exactly HeaderSize bytes, even when the destination is larger.
    std::memcpy(destination, bytes, HeaderSize);
}

} // namespace RemoteControl
} // namespace Tavrin
