/*
 * Adds short-term authentication to a client stack. On the way down, messages of short-term
 * methods get a user name and an integrity value, and the credentials used are kept in the
 * transaction. On the way up, a response is verified with those kept credentials, while an
 * indication is verified with credentials looked up by the user name it carries. Messages of other
 * methods pass through in both directions untouched.
 */
#include "Net/Stun/StunClientShortTermAuthenticator.h"

#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerMessageIntegrity.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Stun/StunTransaction.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

StunClientShortTermAuthenticator::StunClientShortTermAuthenticator(const IStunShortTermCredentialsManagerPtr& manager,
                                                                   const IStunVocabularyPtr& vocabulary)
    : m_manager(manager)
    , m_vocabulary(vocabulary)
{
    // The vocabulary is shared with its other holders, so both attributes become known to them
    // too.
    m_vocabulary->AddAttribute(
        boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerMessageIntegrity>>());
    m_vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerUserName>>());
}

// The method and class are tested as a pair, and the value is read only once the pair is known to
// be allowed. An allowed pair with value 1 gives true; one with value 0 gives false, and its
// messages travel unsigned.
bool StunClientShortTermAuthenticator::IsShortTerm(const StunTransactionPtr& transaction) const
{
    const IStunMessagePtr& message = transaction->GetRequest();
    return m_vocabulary->IsMethodAllowed(message->GetMethod(), message->GetClass()) &&
           m_vocabulary->GetMethodValue(message->GetMethod(), message->GetClass()) == 1;
}

void StunClientShortTermAuthenticator::AddCredentials(const StunTransactionPtr& transaction)
{
    // Without credentials for this transport the message goes out unsigned and the transaction
    // keeps none, which later makes CheckResponse accept the answer unverified.
    const IStunCredentialsPtr credentials = m_manager->GetCredentials(transaction->GetTransportId());
    if (!credentials)
        return;
    // Kept so that the response is checked with the key that signed the request, whatever the
    // manager would return by then.
    transaction->SetCredentials(credentials);
    StunAttributeSerializerUserName& userName = *StunAttributeSerializerUserName::Instance();
    userName.SetValue(credentials->GetUserName());
    transaction->GetRequest()->AddAttribute(userName);
    // Must come last: the integrity value covers the attributes before it, so a user name added
    // afterwards would not be protected.
    StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(transaction->GetRequest(), credentials->GetKey());
}

bool StunClientShortTermAuthenticator::CheckIndication(const IStunMessagePtr& indication)
{
    StunAttributeSerializerUserName& userName = *StunAttributeSerializerUserName::Instance();
    // GetAttribute also loads the value into the serializer, so it has to succeed before GetValue
    // is used below. An indication lacking either attribute is refused.
    if (!indication->GetAttribute(userName) ||
        !indication->GetAttribute(*StunAttributeSerializerMessageIntegrity::Instance()))
        return false;
    const IStunCredentialsPtr credentials = m_manager->FindCredentials(userName.GetValue());
    // An unknown user name yields no credentials and so fails the check.
    return credentials && StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(indication, credentials->GetKey());
}

bool StunClientShortTermAuthenticator::CheckResponse(const StunTransactionPtr& transaction)
{
    const IStunCredentialsPtr& credentials = transaction->GetCredentials();
    // True here means there is nothing to verify: the request was not signed by this layer, so no
    // key exists to hold the answer to.
    if (!credentials || !IsShortTerm(transaction))
        return true;
    return StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(transaction->GetResponse(),
                                                                          credentials->GetKey());
}

void StunClientShortTermAuthenticator::OnIndicationReceived(const StunTransactionPtr& transaction)
{
    const IStunClientUpperLayerPtr upperLayer = GetUpperLayer();
    if (!upperLayer)
        return;
    if (IsShortTerm(transaction) && !CheckIndication(transaction->GetRequest()))
        return;
    upperLayer->OnIndicationReceived(transaction);
}

void StunClientShortTermAuthenticator::OnTransactionSucceeded(const StunTransactionPtr& transaction)
{
    const IStunClientUpperLayerPtr upperLayer = GetUpperLayer();
    // A response that fails the check is not reported as a failure. The transaction simply gets no
    // outcome from it and can still be completed by a later answer that verifies.
    if (upperLayer && CheckResponse(transaction))
        upperLayer->OnTransactionSucceeded(transaction);
}

void StunClientShortTermAuthenticator::OnTransactionErrorResponse(const StunTransactionPtr& transaction)
{
    const IStunClientUpperLayerPtr upperLayer = GetUpperLayer();
    if (upperLayer && CheckResponse(transaction))
        upperLayer->OnTransactionErrorResponse(transaction);
}

void StunClientShortTermAuthenticator::SendRequest(const StunTransactionPtr& transaction)
{
    const IStunClientLowerLayerPtr lowerLayer = GetLowerLayer();
    if (!lowerLayer)
        return;
    // Signing has to precede the call below, since the lower layers send the message as they
    // receive it.
    if (IsShortTerm(transaction))
        AddCredentials(transaction);
    lowerLayer->SendRequest(transaction);
}

void StunClientShortTermAuthenticator::SendIndication(const StunTransactionPtr& transaction)
{
    const IStunClientLowerLayerPtr lowerLayer = GetLowerLayer();
    if (!lowerLayer)
        return;
    // Indications are signed like requests, although no response will come back to be checked
    // against the stored credentials.
    if (IsShortTerm(transaction))
        AddCredentials(transaction);
    lowerLayer->SendIndication(transaction);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
