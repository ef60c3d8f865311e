/*
 * Incremental parser for the receiving side of RFC 6455 frames. The caller feeds raw bytes to
 * Next, which gathers a header across calls, checks it, and then hands out data payload in pieces
 * or a control frame as a whole. An event reports how many bytes it consumed, and the caller
 * passes the rest again. Payload state is cleared between frames, while the open fragmented
 * message and a received close are remembered, since they decide which frame may follow. A
 * violation is final: the reader then parses nothing more.
 */
#include "Net/WebSocket/WebSocketFrameReader.h"

#include "Net/WebSocket/WebSocketMasking.h"
#include "Utility/Text/StringConversion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Tavrin {
namespace Net {

namespace {

const int CloseProtocolError = 1002;
const int CloseUnsupportedData = 1003;
const int CloseInvalidData = 1007;

// The codes a peer may put in a close frame (RFC 6455, 7.4): 1004 is reserved,
// 1005, 1006 and 1015 stand only for what was or was not received and must never be
// sent, and codes below 3000 outside the assigned ones are not registered.
bool IsCloseCodeAllowedOnTheWire(int code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// Two digits and the terminator fill the three chars exactly, as a byte never exceeds FF.
std::string Hex2(std::uint8_t value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return text;
}

// Network byte order, first byte most significant: 01 00 gives 256. At most 8 bytes fit the
// result.
std::uint64_t BigEndian(const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

// Starts in the state EndFrame leaves behind, so the first byte given to Next must be the first
// byte of a frame.
WebSocketFrameReader::WebSocketFrameReader(bool expectMasked)
    : m_expectMasked(expectMasked)
    , m_state(StateHeader)
    , m_header()
    , m_headerSize(0)
    , m_headerNeeded(2)
    , m_opcode(0)
    , m_final(false)
    , m_masked(false)
    , m_key()
    , m_payloadLength(0)
    , m_payloadReceived(0)
    , m_inFragmentedMessage(false)
    , m_closeReceived(false)
    , m_control()
{
}

std::string WebSocketFrameReader::OpcodeName(std::uint32_t opcode)
{
    switch (opcode)
    {
    case OpcodeContinuation:
        return "Continuation";
    case OpcodeText:
        return "Text";
    case OpcodeBinary:
        return "Binary";
    case OpcodeClose:
        return "Close";
    case OpcodePing:
        return "Ping";
    case OpcodePong:
        return "Pong";
    default:
        return std::to_string(opcode);
    }
}

// Moves to the terminal state and builds the event that tells the caller how to close. The log
// text quotes the two raw header bytes, for example "Recv FlagsAndOpcode=0xC2
// MaskFlagAndPayloadLength=0x05 Failed because: Unrecognised reserved flag". The length is added
// only by callers that have already decoded it.
WebSocketFrameReader::Event WebSocketFrameReader::Fail(int code, const std::string& reason, bool logHeader,
                                                       bool logLength)
{
    m_state = StateFailed;
    Event event;
    event.type = Violation;
    event.closeCode = code;
    event.closeReason = reason;
    if (logHeader)
    {
        event.logText = "Recv FlagsAndOpcode=0x" + Hex2(m_header[0]) + " MaskFlagAndPayloadLength=0x" + Hex2(m_header[1]);
        if (logLength)
            event.logText += " PayloadLength=" + std::to_string(m_payloadLength);
        event.logText += " Failed because: " + reason;
    }
    return event;
}

// Judges a frame from its first two bytes, before any extended length or key is awaited, and sets
// how long the whole header is. The order of the checks decides which reason is reported when
// several apply.
WebSocketFrameReader::Event WebSocketFrameReader::CheckFirstTwoBytes()
{
    const std::uint8_t first = m_header[0];
    const std::uint8_t second = m_header[1];
    m_opcode = first & 0x0F;
    m_final = (first & 0x80) != 0;
    m_masked = (second & 0x80) != 0;
    const unsigned length7 = second & 0x7F;
    const bool control = IsControl();
    const bool data = m_opcode == OpcodeContinuation || m_opcode == OpcodeBinary;

    // The three bits between the final flag and the opcode must be zero.
    if (first & 0x70)
        return Fail(CloseProtocolError, "Unrecognised reserved flag", true, false);
    if (m_masked != m_expectMasked)
        return Fail(CloseProtocolError, "Incorrect masking", true, false);
    // Opcodes 3 to 7 and 11 to 15 have no assigned meaning.
    if (m_opcode > OpcodePong || (m_opcode >= 3 && m_opcode <= 7))
        return Fail(CloseProtocolError, "Unrecognised message", true, false);
    if (m_opcode == OpcodeContinuation && !m_inFragmentedMessage)
        return Fail(CloseProtocolError, "Out of sequence continuation fragment", true, false);
    if (m_opcode == OpcodeText)
        return Fail(CloseUnsupportedData, "Text message not supported", true, false);
    if (m_opcode == OpcodeBinary && m_inFragmentedMessage)
        return Fail(CloseProtocolError, "Out of sequence application fragment", true, false);
    if (data && m_closeReceived)
        return Fail(CloseProtocolError, "Data fragment received after close", true, false);
    if (control && !m_final)
        return Fail(CloseProtocolError, "Control message fragmented", true, false);
    // Caps control payloads at 125 bytes, so that FinishHeader never sees an extended length for
    // them and m_control receives no more than that.
    if (control && length7 >= 126)
        return Fail(CloseProtocolError, "Control message too long", true, false);

    // Control frames leave this flag alone, because they may arrive between the fragments of a
    // message.
    if (data)
        m_inFragmentedMessage = !m_final;
    // A second byte of FE means masked with a 16-bit length: 2 + 2 + 4 = 8 bytes. The longest
    // header is 2 + 8 + 4 = 14.
    m_headerNeeded = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + (m_masked ? 4 : 0);
    return Event();
}

WebSocketFrameReader::Event WebSocketFrameReader::FinishHeader()
{
    const unsigned length7 = m_header[1] & 0x7F;
    std::size_t position = 2;
    if (length7 == 126)
    {
        m_payloadLength = BigEndian(m_header + position, 2);
        position += 2;
        // A length that fits the 7-bit form must use it: 126 is accepted here, 125 is not.
        if (m_payloadLength < 126)
            return Fail(CloseProtocolError, "Incorrectly encoded payload length", true, true);
    }
    else if (length7 == 127)
    {
        m_payloadLength = BigEndian(m_header + position, 8);
        position += 8;
        if (m_payloadLength >> 63)
            return Fail(CloseProtocolError, "Payload length too large", true, true);
        if (m_payloadLength < 126)
            return Fail(CloseProtocolError, "Incorrectly encoded payload length", true, true);
    }
    else
    {
        m_payloadLength = length7;
    }
    if (m_masked)
        std::memcpy(m_key, m_header + position, sizeof m_key);
    m_payloadReceived = 0;
    // Set even when the payload is empty: the frame is completed only by a further call to Next,
    // which may then pass no bytes.
    m_state = StatePayload;

    Event event;
    event.type = FrameHeader;
    event.opcode = m_opcode;
    event.final = m_final;
    event.payloadLength = m_payloadLength;
    return event;
}

WebSocketFrameReader::Event WebSocketFrameReader::FinishControlFrame()
{
    const std::size_t size = static_cast<std::size_t>(m_payloadLength);
    if (m_masked)
        MaskWebSocketPayload(m_control, m_control, size, m_key, 0);
    Event event;
    event.type = ControlFrame;
    event.opcode = m_opcode;
    event.final = true;
    event.payloadLength = m_payloadLength;
    // Points into the reader's own buffer, which the payload of a later control frame overwrites.
    event.data = m_control;
    event.size = size;
    if (m_opcode == OpcodeClose)
    {
        // A close payload is either empty or starts with a two-byte code, so one byte alone is
        // malformed.
        if (size == 1)
            return Fail(CloseProtocolError, "Incorrect close message", false, false);
        if (size >= 2)
        {
            event.hasCloseCode = true;
            // Bytes 03 E8 give 3 * 256 + 232 = 1000.
            event.closeCode = static_cast<int>(BigEndian(m_control, 2));
            // Code 0 among them: it would read as success wherever an error code is tested.
            if (!IsCloseCodeAllowedOnTheWire(event.closeCode))
                return Fail(CloseProtocolError, "Incorrect close code", false, false);
            event.closeReason.assign(reinterpret_cast<const char*>(m_control) + 2, size - 2);
            if (!Utility::IsWellFormedUtf8(event.closeReason.data(), event.closeReason.size()))
                return Fail(CloseInvalidData, "Incorrect close reason", false, false);
        }
        m_closeReceived = true;
    }
    // Reached only by valid frames; running it after a violation would put the reader back to
    // work.
    EndFrame();
    return event;
}

// Prepares for the next header. Callers must copy what they need from the payload fields into
// their event first.
void WebSocketFrameReader::EndFrame()
{
    m_state = StateHeader;
    m_headerSize = 0;
    m_headerNeeded = 2;
    m_payloadLength = 0;
    m_payloadReceived = 0;
}

// Returns after at most one event, so the caller loops, advancing by consumed. dataLimit restricts
// data payload only: headers and control frames are still parsed when it is 0.
WebSocketFrameReader::Event WebSocketFrameReader::Next(std::uint8_t* data, std::size_t size, std::size_t dataLimit)
{
    if (m_state == StateFailed)
    {
        Event event;
        event.type = Violation;
        return event;
    }

    if (m_state == StateHeader)
    {
        std::size_t consumed = 0;
        for (;;)
        {
            // Resumes a split header. If 8 bytes are needed and arrive as 1 and 7, the first call
            // keeps 1; the second takes 1, runs the checks, then takes the other 6.
            const std::size_t take = std::min(m_headerNeeded - m_headerSize, size - consumed);
            // An empty buffer may be a null pointer, which memcpy may not be given.
            if (take != 0)
                std::memcpy(m_header + m_headerSize, data + consumed, take);
            m_headerSize += take;
            consumed += take;
            if (m_headerSize < m_headerNeeded)
            {
                Event event;
                event.consumed = consumed;
                return event;
            }
            // True only before the length is known to be greater, so the checks run once per
            // frame. A short unmasked header stays at 2 and goes straight on to FinishHeader.
            if (m_headerNeeded == 2)
            {
                Event checked = CheckFirstTwoBytes();
                if (checked.type == Violation || m_headerNeeded > 2)
                {
                    checked.consumed = consumed;
                    if (checked.type == Violation)
                        return checked;
                    continue;
                }
            }
            Event event = FinishHeader();
            event.consumed = consumed;
            return event;
        }
    }

    const std::uint64_t remaining = m_payloadLength - m_payloadReceived;
    if (IsControl())
    {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, size));
        if (take != 0)
            std::memcpy(m_control + m_payloadReceived, data, take);
        m_payloadReceived += take;
        if (m_payloadReceived < m_payloadLength)
        {
            Event event;
            event.consumed = take;
            return event;
        }
        Event event = FinishControlFrame();
        event.consumed = take;
        return event;
    }

    if (remaining > 0 && size == 0)
        return Event();
    // Nothing is consumed and the state stays put, so the same bytes can be offered again once
    // there is room. An empty data frame waits here too, as it may end a message.
    if (dataLimit == 0)
    {
        Event event;
        event.type = DataBlocked;
        return event;
    }
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, std::min(size, dataLimit)));
    // Unmasks in place, and only the bytes taken. The key repeats every 4 payload bytes, so after
    // 5 bytes the next piece starts at key byte 1.
    if (m_masked)
        MaskWebSocketPayload(data, data, take, m_key, static_cast<std::size_t>(m_payloadReceived & 3));
    m_payloadReceived += take;
    Event event;
    event.type = DataPayload;
    event.consumed = take;
    event.opcode = m_opcode;
    event.data = data;
    event.size = take;
    if (m_payloadReceived == m_payloadLength)
    {
        // Only the last piece of a final frame ends the message; a non-final frame leaves it open
        // for a continuation.
        event.messageEnd = m_final;
        event.final = m_final;
        EndFrame();
    }
    return event;
}

} // namespace Net
} // namespace Tavrin
