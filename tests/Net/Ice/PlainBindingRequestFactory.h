#pragma once

// A Binding request factory for tests of checks: a bare request with the pair's
// local priority, and USE-CANDIDATE when the pair asks for it.

#include "Net/Ice/IIceBindingRequestFactory.h"
#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunMessage.h"

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

class PlainBindingRequestFactory : public IIceBindingRequestFactory
{
public:
    void SetRole(IceAgentRole newRole) override { role = newRole; }
    Stun::IStunMessagePtr CreateBindingRequest(const IIceCandidatePairPtr& pair) override
    {
        const Stun::IStunMessagePtr request =
            Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Binding);
        StunAttributeSerializerPriority& priority = *StunAttributeSerializerPriority::Instance();
        priority.SetValue(pair->GetLocalCandidate()->GetPriority());
        request->AddAttribute(priority);
        if (role == IceAgentRole::Controlling && pair->IsUseCandidate())
            request->AddAttribute(*StunAttributeSerializerUseCandidate::Instance());
        return request;
    }

    IceAgentRole role = IceAgentRole::Controlling;
};

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
