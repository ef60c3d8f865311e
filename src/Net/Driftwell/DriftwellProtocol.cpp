/*
 * Speaks the piece exchange protocol with one peer. The send methods each build a message and hand
 * it to the sender; ReceiveImpl takes incoming ones apart and turns them into mediator events that
 * carry the peer's id. The object remembers the choke and interest state of both sides and the
 * peer's piece bitmap. Its own flags turn when a message is handed over, the peer's when one
 * arrives, and a repeated value causes neither a message nor an event. A command that fails its
 * checks ends in Refuse.
 */
#include "Net/Driftwell/DriftwellProtocol.h"

#include "Net/Driftwell/GeneratedFiles/Driftwell.pb.h"
#include "Net/Driftwell/IDriftwellEventMediator.h"
#include "Utility/Logging/LogAt.h"

#include <iterator>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// Both sides start out choking and interested without a message having passed. A first
// SendChokeImpl or SendInterestedImpl therefore sends nothing, while a first SendUnchokeImpl does.
DriftwellProtocol::DriftwellProtocol(const std::string& peer, IDriftwellEventMediator& mediator,
                                     const IDriftwellMessageReceiverPtr& receiver,
                                     const IDriftwellMessageSenderPtr& sender, const std::string& logCategory,
                                     const std::string& logPrefix, std::size_t pieceCount)
    : m_peer(peer)
    , m_mediator(mediator)
    , m_receiver(receiver)
    , m_sender(sender)
    , m_logCategory(logCategory)
    , m_logPrefix(logPrefix)
    , m_pieceCount(pieceCount)
    , m_peerChoking(true)
    , m_choking(true)
    , m_interested(true)
    , m_peerInterested(true)
{
    Utility::LogAt{m_logCategory, Utility::LogLevel::Info}(m_logPrefix + "Created");
}

DriftwellProtocol::~DriftwellProtocol()
{
    Utility::LogAt{m_logCategory, Utility::LogLevel::Info}(m_logPrefix + "Destroyed");
}

std::string DriftwellProtocol::GetPeerIdImpl() const
{
    return m_peer;
}

bool DriftwellProtocol::IsPeerChokingImpl() const
{
    return m_peerChoking;
}

bool DriftwellProtocol::IsChokingImpl() const
{
    return m_choking;
}

void DriftwellProtocol::SendChokeImpl()
{
    if (!m_choking)
        SendChokeValue(true);
}

void DriftwellProtocol::SendUnchokeImpl()
{
    if (m_choking)
        SendChokeValue(false);
}

bool DriftwellProtocol::IsInterestedImpl() const
{
    return m_interested;
}

bool DriftwellProtocol::IsPeerInterestedImpl() const
{
    return m_peerInterested;
}

void DriftwellProtocol::SendInterestedImpl()
{
    if (!m_interested)
        SendInterestValue(true);
}

void DriftwellProtocol::SendNotInterestedImpl()
{
    if (m_interested)
        SendInterestValue(false);
}

// The flag turns before the message is sent, and no completion handler of ours is given, so a
// failed send does not turn it back.
void DriftwellProtocol::SendChokeValue(bool choke)
{
    m_choking = choke;
    ProtoBuf::Message message;
    message.set_choke(choke);
    m_sender->AsyncSend(message, SendHandler());
}

void DriftwellProtocol::SendInterestValue(bool interested)
{
    m_interested = interested;
    ProtoBuf::Message message;
    message.set_interested(interested);
    m_sender->AsyncSend(message, SendHandler());
}

void DriftwellProtocol::SendPieceBitmapImpl(const PieceBitset& bitmap)
{
    ProtoBuf::Message message;
    message.set_command(ProtoBuf::PieceBitmap);
    message.set_piece_bitmap_length(static_cast<std::uint32_t>(bitmap.size()));
    // A bitmap without a set bit travels as its length alone.
    std::string bytes;
    // Eight pieces go into a byte, the lowest bit first: of 10 pieces with only piece 9 present,
    // the bytes are 0x00 and 0x02.
    if (bitmap.any())
        boost::to_block_range(bitmap, std::back_inserter(bytes));
    // Set even when empty, because ReceivePieceBitmap refuses a message that lacks the field.
    message.set_piece_bitmap(bytes);
    m_sender->AsyncSend(message, SendHandler());
}

void DriftwellProtocol::SendHavePieceImpl(std::size_t piece)
{
    ProtoBuf::Message message;
    message.set_command(ProtoBuf::HavePiece);
    message.set_piece_index(static_cast<std::uint32_t>(piece));
    m_sender->AsyncSend(message, SendHandler());
}

const PieceBitset& DriftwellProtocol::GetPeerPieceBitmapImpl() const
{
    return m_peerBitmap;
}

// offset is the block's place in the piece and goes to the peer; dataOffset is where its bytes
// start in data, so the two may differ.
void DriftwellProtocol::SendBlockImpl(std::size_t piece, std::uint64_t offset, std::uint64_t length,
                                      Utility::ConstBufferDescriptor data, std::size_t dataOffset,
                                      const SendHandler& handler)
{
    ProtoBuf::Message message;
    message.set_command(ProtoBuf::Block);
    message.set_piece_index(static_cast<std::uint32_t>(piece));
    message.set_block_offset(offset);
    message.set_block_length(length);
    // The message takes its own copy of the bytes, so data need only stay valid during this call.
    message.set_block_data(data.data + dataOffset, static_cast<std::size_t>(length));
    m_sender->AsyncSend(message, handler);
    // Counted when the block is handed to the sender, before its handler tells how the send went.
    m_mediator.RaisePeerBytesUploaded(length);
}

void DriftwellProtocol::SendWantBlockImpl(std::size_t piece, std::uint64_t offset, std::uint64_t length)
{
    SendBlockRequest(ProtoBuf::WantBlock, piece, offset, length);
}

void DriftwellProtocol::SendCancelBlockImpl(std::size_t piece, std::uint64_t offset, std::uint64_t length)
{
    SendBlockRequest(ProtoBuf::CancelBlock, piece, offset, length);
}

// A cancel carries the same three fields as the request it withdraws, so piece, offset and length
// must repeat those of the WantBlock.
void DriftwellProtocol::SendBlockRequest(int command, std::size_t piece, std::uint64_t offset, std::uint64_t length)
{
    ProtoBuf::Message message;
    message.set_command(static_cast<ProtoBuf::Command>(command));
    message.set_piece_index(static_cast<std::uint32_t>(piece));
    message.set_block_offset(offset);
    message.set_block_length(length);
    m_sender->AsyncSend(message, SendHandler());
}

void DriftwellProtocol::ReceiveImpl(const ProtoBuf::Message& message)
{
    // One message may carry both flags and a command. The flags come first, so the command's event
    // is raised with the new state already in place.
    if (message.has_choke() && message.choke() != m_peerChoking)
    {
        m_peerChoking = message.choke();
        if (m_peerChoking)
            m_mediator.RaisePeerChoked(m_peer);
        else
            m_mediator.RaisePeerUnchoked(m_peer);
    }
    if (message.has_interested() && message.interested() != m_peerInterested)
    {
        m_peerInterested = message.interested();
        if (m_peerInterested)
            m_mediator.RaisePeerInterested(m_peer);
        else
            m_mediator.RaisePeerNotInterested(m_peer);
    }
    // A command number we do not know was kept as an unknown field: no command.
    switch (message.has_command() ? message.command() : ProtoBuf::None)
    {
    // A message that only carries flags ends here and is valid.
    case ProtoBuf::None:
        break;
    case ProtoBuf::PieceBitmap:
        ReceivePieceBitmap(message);
        break;
    case ProtoBuf::HavePiece:
        ReceiveHavePiece(message);
        break;
    case ProtoBuf::WantBlock:
    case ProtoBuf::CancelBlock:
        ReceiveBlockRequest(message);
        break;
    case ProtoBuf::Block:
        ReceiveBlock(message);
        break;
    }
}

void DriftwellProtocol::ReceivePieceBitmap(const ProtoBuf::Message& message)
{
    if (!message.has_piece_bitmap() || !message.has_piece_bitmap_length())
        return Refuse("Received incomplete PieceBitmap message");
    const std::uint64_t length = message.piece_bitmap_length();
    // Rounded up to whole bytes: 10 pieces need 2, and 16 also need 2.
    const std::uint64_t byteCount = length / 8 + (length % 8 != 0 ? 1 : 0);
    const std::string& bytes = message.piece_bitmap();
    // The length is held against the piece count before anything is sized by it. A shorter bitmap
    // is accepted, so the stored one may have fewer bits than the file has pieces.
    if (length > m_pieceCount || bytes.size() > byteCount)
        return Refuse("Received invalid PieceBitmap message");
    // Missing bytes at the end read as zero; bits above the length are cleared, as the
    // bitmap type requires of its last block.
    std::vector<unsigned char> blocks(bytes.begin(), bytes.end());
    blocks.resize(static_cast<std::size_t>(byteCount), 0);
    // With a length of 10 and the bytes 0xFF 0xFF, append yields 16 set bits and resize keeps the
    // first 10.
    PieceBitset bitmap;
    bitmap.append(blocks.begin(), blocks.end());
    bitmap.resize(static_cast<std::size_t>(length));
    // The new bitmap replaces the old one whole, including pieces learned from HavePiece. The swap
    // comes before the event, so listeners see the new state through GetPeerPieceBitmapImpl too.
    m_peerBitmap.swap(bitmap);
    m_mediator.RaisePieceBitmapReceived(m_peer, m_peerBitmap);
}

void DriftwellProtocol::ReceiveHavePiece(const ProtoBuf::Message& message)
{
    if (!message.has_piece_index())
        return Refuse("Received incomplete HavePiece message");
    const std::size_t piece = message.piece_index();
    if (piece >= m_pieceCount)
        return Refuse("Received invalid HavePiece message");
    // The bitmap is empty until the peer sends one, and may be short after that. HavePiece for
    // piece 5 on an empty bitmap grows it to 6 bits, with 0 to 4 clear.
    if (m_peerBitmap.size() <= piece)
        m_peerBitmap.resize(piece + 1);
    // A piece the peer already has is not filtered out; the event is raised again.
    m_peerBitmap.set(piece);
    m_mediator.RaiseHavePieceReceived(m_peer, piece);
}

void DriftwellProtocol::ReceiveBlockRequest(const ProtoBuf::Message& message)
{
    const bool want = message.command() == ProtoBuf::WantBlock;
    const std::string kind = want ? "WantBlock" : "CancelBlock";
    if (!message.has_piece_index() || !message.has_block_offset() || !message.has_block_length())
        return Refuse("Received incomplete " + kind + " message");
    // A block of no bytes is refused for a cancel just as for a request.
    if (message.block_length() == 0)
        return Refuse("Received invalid " + kind + " message");
    if (want)
        m_mediator.RaiseWantBlockReceived(m_peer, message.piece_index(), message.block_offset(),
                                          message.block_length());
    else
        m_mediator.RaiseCancelBlockReceived(m_peer, message.piece_index(), message.block_offset(),
                                            message.block_length());
}

void DriftwellProtocol::ReceiveBlock(const ProtoBuf::Message& message)
{
    if (!message.has_piece_index() || !message.has_block_offset() || !message.has_block_length() ||
        !message.has_block_data())
        return Refuse("Received incomplete Block message");
    const std::uint64_t length = message.block_length();
    const std::string& data = message.block_data();
    // The stated length must match the bytes that came, so listeners can use either one.
    if (length == 0 || length != data.size())
        return Refuse("Received invalid Block message");
    // The descriptor points into the message, so a listener that needs the bytes after the call
    // has to copy them.
    m_mediator.RaiseBlockReceived(m_peer, message.piece_index(), message.block_offset(), length,
                                  Utility::ConstBufferDescriptor(data.data(), data.size()));
    // Reached only by a block that passed the checks; refused ones do not count as downloaded.
    m_mediator.RaisePeerBytesDownloaded(length);
}

// Leaves the state of this object as it is: choke or interest flags from the same message have
// already been applied and stay. The receive methods return right after it, so a refused command
// raises no event of its own.
void DriftwellProtocol::Refuse(const std::string& text)
{
    Utility::LogAt{m_logCategory, Utility::LogLevel::Error}(m_logPrefix + text);
    m_mediator.RaisePeerFailed(m_peer);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
