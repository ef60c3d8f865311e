/*
 * Stops messages with unknown comprehension-required attributes before the upper layers see them.
 * OnRequest answers such a request itself and returns true, which sends the response back down;
 * OnIndication drops the message, as an indication gets no answer. What counts as unknown depends
 * on the vocabulary, so an attribute must be registered there before traffic that uses it.
 */
#include "Net/Stun/StunServerUnknownAttributeHandler.h"

#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerUnknownAttributes.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunUnknownAttributes.h"

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

StunServerUnknownAttributeHandler::StunServerUnknownAttributeHandler(const IStunVocabularyPtr& vocabulary)
    : m_vocabulary(vocabulary)
{
}

bool StunServerUnknownAttributeHandler::OnRequest(const StunTransactionPtr& transaction)
{
    IStunServerUpperLayerPtr upper = GetUpperLayer();
    if (!upper)
        return false;
    const IStunMessagePtr& request = transaction->GetRequest();
    // The list is built just for requests that are refused; the others go up without it. If the
    // vocabulary knows neither 0x7001 nor 0x9001, a request with 0x7001 gets 420 listing that
    // type, while one with just 0x9001 goes up, being outside the required range.
    if (!StunUnknownAttributes::Any(*request, *m_vocabulary))
        return upper->OnRequest(transaction);
    const std::vector<std::uint16_t> unknown = StunUnknownAttributes::List(*request, *m_vocabulary);

    IStunMessagePtr response =
        CreateStunMessage(StunMessageClass::ErrorResponse, request->GetMethod(), request->GetTransactionId());
    StunAttributeSerializerErrorCode& errorCode = *StunAttributeSerializerErrorCode::Instance();
    errorCode.SetErrorCode(420);
    response->AddAttribute(errorCode);
    StunAttributeSerializerUnknownAttributes& unknownAttributes = *StunAttributeSerializerUnknownAttributes::Instance();
    unknownAttributes.SetValue(unknown);
    response->AddAttribute(unknownAttributes);
    transaction->SetResponse(response);
    return true;
}

void StunServerUnknownAttributeHandler::OnIndication(const StunTransactionPtr& transaction)
{
    IStunServerUpperLayerPtr upper = GetUpperLayer();
    if (!upper || HasUnknownRequiredAttributes(transaction->GetRequest()))
        return;
    upper->OnIndication(transaction);
}

bool StunServerUnknownAttributeHandler::HasUnknownRequiredAttributes(const IStunMessagePtr& message) const
{
    return StunUnknownAttributes::Any(*message, *m_vocabulary);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
