#pragma once

// The signalling schema's generated classes that the records name in their headers.
// The generated header stays in the records' .cpp files.

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace ProtoBuf {

class PeerToPeer_Content;
class PeerToPeer_InitiateRequestResultContent;
class PeerToPeer_TransportInfoRequestContent;
class PeerToPeer_TerminateRequestContent;
class PeerToPeer_EdgeRelay_TransportInfo;
class PeerToPeer_Ice_Candidate;
class PeerToPeer_Ice_TransportInfo;
class PeerToPeer_MultipleConnection_Connection;
class PeerToPeer_MultipleConnection_TransportInfo;

} // namespace ProtoBuf
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
