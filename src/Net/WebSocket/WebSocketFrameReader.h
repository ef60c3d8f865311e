#pragma once

// The receiving half of WebSocket framing, kept apart from any stream so that it can
// be fed bytes in any chunking and tested without I/O. Bytes go in through Next(),
// one event comes out per call. Headers (with their extended lengths and masking
// keys) and control-frame payloads are collected inside the reader, so every byte of
// them is taken whatever the chunking; data payload bytes are handed back in place
// (unmasked in the caller's buffer when the frames are masked), at most as many as
// the caller says it can take at the moment. Violations of the framing rules end the
// reader with the close code and reason to send to the peer; a close frame whose code
// may not be sent (1002) or whose reason is not UTF-8 (1007) is one of them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {

class WebSocketFrameReader
{
public:
    enum Opcode : std::uint32_t
    {
        OpcodeContinuation = 0,
        OpcodeText = 1,
        OpcodeBinary = 2,
        OpcodeClose = 8,
        OpcodePing = 9,
        OpcodePong = 10
    };

    enum EventType
    {
        // Every byte given was taken; nothing further to report until more come.
        NeedMoreData,
        // Data payload comes next, but the caller's limit was 0: nothing was taken.
        DataBlocked,
        // A frame header is complete: opcode, final and payloadLength are set.
        FrameHeader,
        // data/size: data payload bytes, unmasked; messageEnd when they end a message.
        // An empty data frame gives one such event with size 0.
        DataPayload,
        // A whole control frame: opcode, data/size (its payload, held by the reader
        // until the next call); a close frame also sets hasCloseCode, closeCode and
        // closeReason.
        ControlFrame,
        // The framing rules were broken: closeCode, closeReason and logText. The
        // reader stays in this state.
        Violation
    };

    struct Event
    {
        EventType type = NeedMoreData;
        std::size_t consumed = 0; // bytes of the input taken by this call
        std::uint32_t opcode = 0;
        bool final = false;
        std::uint64_t payloadLength = 0;
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        bool messageEnd = false;
        bool hasCloseCode = false;
        int closeCode = 0;
        std::string closeReason;
        std::string logText; // for header and length violations, the line to log
    };

    // expectMasked: frames must carry the MASK bit (the server role) or must not
    // (the client role).
    explicit WebSocketFrameReader(bool expectMasked);

    // Reads from [data, data + size). dataLimit is the most data payload bytes the
    // caller takes in this call (0: stop before data payload). Masked data payload
    // is unmasked in place, so data must be writable.
    Event Next(std::uint8_t* data, std::size_t size, std::size_t dataLimit);

    // Whether a close frame was accepted; data frames are refused from then on.
    bool IsCloseReceived() const { return m_closeReceived; }
    // Whether the bytes the reader expects next are data payload.
    bool IsAtDataPayload() const { return m_state == StatePayload && !IsControl(); }

    static std::string OpcodeName(std::uint32_t opcode);

    // The most bytes of a frame header: 2, an 8-byte length and a 4-byte key.
    static constexpr std::size_t MaxHeaderSize = 14;
    static constexpr std::size_t MaxControlPayload = 125;

private:
    enum State
    {
        StateHeader,
        StatePayload,
        StateFailed
    };

    bool IsControl() const { return (m_opcode & 8) != 0; }
    Event Fail(int code, const std::string& reason, bool logHeader, bool logLength);
    Event CheckFirstTwoBytes();
    Event FinishHeader();
    Event FinishControlFrame();
    void EndFrame();

    const bool m_expectMasked;
    State m_state;
    std::uint8_t m_header[MaxHeaderSize];
    std::size_t m_headerSize;
    std::size_t m_headerNeeded;
    std::uint32_t m_opcode;
    bool m_final;
    bool m_masked;
    std::uint8_t m_key[4];
    std::uint64_t m_payloadLength;
    std::uint64_t m_payloadReceived;
    bool m_inFragmentedMessage;
    bool m_closeReceived;
    std::uint8_t m_control[MaxControlPayload];
};

} // namespace Net
} // namespace Tavrin
