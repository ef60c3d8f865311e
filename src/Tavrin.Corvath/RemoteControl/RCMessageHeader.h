#pragma once

#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace RemoteControl {

// The 8-byte header of a frame on the loopback link with the remote-control host:
// a big-endian 32-bit type word whose lowest byte is the message type (the other
// three are ignored when read and written as zero), then the payload length as a
// big-endian unsigned 32-bit value.
class RCMessageHeader : public Utility::ISerializable
{
public:
    enum RCMessageType : std::uint8_t
    {
        VideoPacket = 1,
        MouseEvent = 2,
        KeyEvent = 3,
        CaptureFrame = 4,
        SharedMemoryCreated = 5,
        SharedMemoryReleased = 6,
        CaptureCompleted = 7,
        SASEvent = 8,
        DesktopAgentShutdown = 9,
        CreateSharedMemory = 10,
        FrameReleased = 11,
        FrameAcknowledgement = 12,
        ResetKeys = 13,
        ClipboardEvent = 14,
        HostDesktopConfiguration = 15,
        UpdateMonitorId = 16,
        CursorImage = 17,
        PingMessage = 18,
        HostTerminalSessionList = 19,
        UpdateTerminalSessionId = 20,
        SessionNotSupported = 30,
        SessionRequestMessage = 31,
        TerminalSessionConnected = 32,
        TerminalSessionDisconnected = 33,
        PrivateSessionDisconnected = 34,
        ClientDisconnected = 35,
        ClientDisconnectAcknowledged = 36,
        UserInterfaceSessionStatus = 100,
    };

    static constexpr std::size_t HeaderSize = 8;

    // A header to write; a length above 4,294,967,295 throws SerializationException
    // when it is serialised.
    RCMessageHeader(RCMessageType type, std::size_t length);
    // Decodes the 8 bytes at offset; the caller guarantees that they are there.
    RCMessageHeader(const Utility::ConstBufferDescriptor& buffer, std::size_t offset);

    RCMessageType GetType() const { return m_type; }
    std::size_t GetLength() const { return m_length; }

    std::size_t GetSerializedSize() const override { return HeaderSize; }

    // The enumerator's name, or "Unknown(" + the value in decimal + ")" for a value
    // without one.
    static std::string ToString(RCMessageType type);

protected:
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    RCMessageType m_type;
    std::size_t m_length;
};

} // namespace RemoteControl
} // namespace Tavrin
