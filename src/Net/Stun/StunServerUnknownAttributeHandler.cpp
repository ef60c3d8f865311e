#include "Net/Stun/StunServerUnknownAttributeHandler.h"

#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerUnknownAttributes.h"
#include "Net/Stun/StunMessage.h"

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

// Types from 0x8000 up may be ignored by whoever does not know them.
bool IsComprehensionRequired(std::uint16_t type)
{
    return type < 0x8000;
}

} // namespace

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
    std::vector<std::uint16_t> unknown;
    for (const auto& attribute : request->GetAttributeList())
    {
        const std::uint16_t type = static_cast<std::uint16_t>(attribute.first);
        if (IsComprehensionRequired(type) && !m_vocabulary->IsKnownAttribute(type))
            unknown.push_back(type);
    }
    if (unknown.empty())
        return upper->OnRequest(transaction);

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
    for (const auto& attribute : message->GetAttributeList())
    {
        const std::uint16_t type = static_cast<std::uint16_t>(attribute.first);
        if (IsComprehensionRequired(type) && !m_vocabulary->IsKnownAttribute(type))
            return true;
    }
    return false;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
