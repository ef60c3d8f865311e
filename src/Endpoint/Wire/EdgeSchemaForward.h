#pragma once

// The edge schema's generated classes that the wrappers name in their headers. The
// generated header is heavy; only the wrappers' .cpp files include it.

namespace Tavrin {
namespace Edge {
namespace Endpoint {
namespace ProtocolBuffer {

class Address;
class Message_Header;
class Payloads_Request_Header;
class Payloads_Error;

} // namespace ProtocolBuffer
} // namespace Endpoint
} // namespace Edge
} // namespace Tavrin
