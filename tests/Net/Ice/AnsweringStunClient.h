/*
 * Stands in for a server by storing each sent request until the test decides its outcome.
 * SendRequest passes the request to the base recorder and then appends it to a list; the test
 * picks an entry by index, and AnswerMapped or Fail builds the result and runs the stored
 * completion on the caller's stack. Nothing completes until one of those two is called.
 */
#pragma once

// A recording STUN client (RecordingStunClient.h) that also keeps every request with
// its completion, for the test to answer, and whose transport factory makes real
// raw UDP and TCP transports.

#include "Net/Ice/RecordingStunClient.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunRequestResult.h"
#include "Net/Stun/StunTransportProtocolFactory.h"
#include "Net/Stun/StunTransportProtocolRawTcpFactory.h"
#include "Net/Stun/StunTransportProtocolRawUdpFactory.h"

#include <boost/make_shared.hpp>
#include <boost/optional/optional.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

class AnsweringStunClient : public RecordingStunClient
{
public:
    explicit AnsweringStunClient(boost::asio::io_context& service)
        : RecordingStunClient(service),
          factory(boost::make_shared<Stun::StunTransportProtocolFactory>(
              service, boost::make_shared<Stun::StunTransportProtocolRawUdpFactory>(),
              boost::make_shared<Stun::StunTransportProtocolRawTcpFactory>()))
    {
    }

    struct Request
    {
        Stun::StunTransportId transportId;
        Stun::IStunMessagePtr message;
        Stun::StunRequestCompletion completion;
    };

    // The base records the request first; the entry pushed after it is what the answering methods
    // index.
    void SendRequest(const Stun::StunTransportId& id, const Stun::IStunMessagePtr& message,
                     const Stun::StunRequestCompletion& completion) override
    {
        RecordingStunClient::SendRequest(id, message, completion);
        requests.push_back(Request{id, message, completion});
    }

    // A success response to the n-th request, with XOR-MAPPED-ADDRESS when given.
    void AnswerMapped(std::size_t n, const boost::optional<IPEndPoint>& mappedAddress)
    {
        // Taken by copy: the completion may send another request, and that push_back can
        // reallocate the list and leave a reference dangling. An index past the end throws
        // std::out_of_range.
        const Request request = requests.at(n);
        const Stun::IStunMessagePtr response = Stun::CreateStunMessage(
            Stun::StunMessageClass::SuccessResponse, Stun::StunMessageMethod::Binding, request.message->GetTransactionId());
        if (mappedAddress)
        {
            Stun::StunAttributeSerializerXorMappedAddress& mapped =
                *Stun::StunAttributeSerializerXorMappedAddress::Instance();
            mapped.SetIPEndPoint(*mappedAddress);
            response->AddAttribute(mapped);
        }
        // The same transport id is given for the request and the response, so the answer appears
        // to arrive on the transport that carried the request.
        request.completion(Stun::StunRequestResult(request.transportId, request.message, request.transportId, response));
    }
    void Fail(std::size_t n)
    {
        const Request request = requests.at(n);
        request.completion(
            Stun::StunRequestResult(request.transportId, request.message, Stun::StunFailureCode::TimedOut));
    }

    // In sending order, and entries stay after being answered, so an index keeps its meaning while
    // later requests are added.
    std::vector<Request> requests;
    const Stun::IStunTransportProtocolFactoryPtr factory;

protected:
    Stun::IStunTransportProtocolFactoryPtr GetTransportProtocolFactoryImpl() override { return factory; }
};

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
