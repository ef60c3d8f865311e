/*
 * Holds an edge error in the form it has on the wire, as plain texts and a number instead of a
 * boost error_code, together with the addresses and the id that tie it to a message. The values
 * are copied at construction and have no setters.
 */
#pragma once

#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Wire/EndpointMessageId.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Endpoint {

// An edge error answering the message with the same id: the error as category name,
// code, description and details (EndpointErrorTranslator makes and reads them).
class EndpointErrorMessage
{
public:
    // Nothing is checked here. Category, description and details are all strings, so swapping two
    // of them still compiles.
    EndpointErrorMessage(const EndpointAddress& from, const EndpointAddress& to, const EndpointMessageId& id,
                         const std::string& category, std::int32_t code, const std::string& description,
                         const std::string& details)
        : m_from(from)
        , m_to(to)
        , m_id(id)
        , m_category(category)
        , m_code(code)
        , m_description(description)
        , m_details(details)
    {
    }

    const EndpointAddress& GetFrom() const { return m_from; }
    const EndpointAddress& GetTo() const { return m_to; }
    const EndpointMessageId& GetId() const { return m_id; }
    const std::string& GetCategory() const { return m_category; }
    std::int32_t GetCode() const { return m_code; }
    const std::string& GetDescription() const { return m_description; }
    const std::string& GetDetails() const { return m_details; }

private:
    EndpointAddress m_from;
    EndpointAddress m_to;
    EndpointMessageId m_id;
    std::string m_category;
    // Has a meaning only together with m_category: 72 under "generic" is the translator's
    // timed_out, under another category something else.
    std::int32_t m_code;
    std::string m_description;
    std::string m_details;
};

typedef boost::shared_ptr<EndpointErrorMessage> EndpointErrorMessagePtr;

} // namespace Endpoint
} // namespace Tavrin
