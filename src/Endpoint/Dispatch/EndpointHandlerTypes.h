#pragma once

#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Wire/EndpointMessageId.h"
#include "Utility/Lifetime/WeakMethodPtr.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace Endpoint {

class IOurEndpointAddressManager;

// Handlers of the dispatch and the senders; each holds its owner weakly, and one
// whose owner is gone is not called.
typedef Utility::WeakMethodPtr<boost::function<void(const EndpointAddress& from, const EndpointMessageId& id,
                                                    const std::string& topic, const std::string& subtopic,
                                                    const boost::shared_ptr<Utility::SimpleBuffer>& content)>>
    EndpointRequestHandler;
typedef Utility::WeakMethodPtr<boost::function<void(const EndpointAddress& from, const EndpointMessageId& id)>>
    EndpointAcknowledgementHandler;
typedef Utility::WeakMethodPtr<boost::function<void(const EndpointAddress& from, const EndpointMessageId& id,
                                                    const boost::shared_ptr<Utility::SimpleBuffer>& content)>>
    EndpointResultHandler;
typedef Utility::WeakMethodPtr<boost::function<void(const EndpointAddress& from, const EndpointMessageId& id,
                                                    const boost::system::error_code& error)>>
    EndpointErrorHandler;
typedef Utility::WeakMethodPtr<boost::function<void(const EndpointMessageId& id, const boost::system::error_code& error)>>
    EndpointSendHandler;

// Whether a request handler accepts a message from sender.
typedef boost::function<bool(const EndpointAddress& sender, const boost::shared_ptr<IOurEndpointAddressManager>&)>
    EndpointSenderPredicate;

} // namespace Endpoint
} // namespace Tavrin
