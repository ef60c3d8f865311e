/*
 * Guards a server stack with short-term credentials, method by method. OnRequest and OnIndication
 * ask the vocabulary whether the method is in short-term mode, let Authenticate check the message
 * and, on success, store the credentials on the transaction before passing it up. The transaction
 * carries them to the answer: one given at once is signed as OnRequest returns, one given later is
 * signed in SendResponse. Messages of methods in other modes pass through unchanged in both
 * directions.
 */
#include "Net/Stun/StunServerShortTermAuthenticator.h"

#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerMessageIntegrity.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

// The value a method must have in the vocabulary for this layer to act on it; with any other value
// its messages are passed through.
const std::uint32_t ShortTermMode = 1;

} // namespace

StunServerShortTermAuthenticator::StunServerShortTermAuthenticator(
    const IStunShortTermCredentialsManagerPtr& credentialsManager, const IStunVocabularyPtr& vocabulary)
    : m_credentialsManager(credentialsManager), m_vocabulary(vocabulary)
{
    vocabulary->AddAttribute(
        boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerMessageIntegrity>>());
    vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerUserName>>());
}

// The message class is part of the lookup, so one method can require credentials for requests and
// none for indications.
bool StunServerShortTermAuthenticator::IsAuthenticated(const StunTransactionPtr& transaction,
                                                       StunMessageClass messageClass) const
{
    return m_vocabulary->GetMethodValue(transaction->GetMethod(), messageClass) == ShortTermMode;
}

std::uint32_t StunServerShortTermAuthenticator::Authenticate(const StunTransactionPtr& transaction,
                                                             IStunCredentialsPtr& credentials) const
{
    // Cleared first so that every error return leaves the caller with null credentials; they are
    // set once the integrity check has passed.
    credentials.reset();
    const IStunMessagePtr& request = transaction->GetRequest();
    StunAttributeSerializerUserName& userName = *StunAttributeSerializerUserName::Instance();
    StunAttributeSerializerMessageIntegrity& integrity = *StunAttributeSerializerMessageIntegrity::Instance();
    // GetAttribute leaves the decoded value in the serializer, which is where the user name for
    // the lookup below comes from.
    if (!request->GetAttribute(userName) || !request->GetAttribute(integrity))
        return 400;
    IStunCredentialsPtr found = m_credentialsManager->FindCredentials(userName.GetValue());
    if (!found)
        return 401;
    if (!StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(request, found->GetKey()))
        return 401;
    credentials = found;
    return 0;
}

bool StunServerShortTermAuthenticator::OnRequest(const StunTransactionPtr& transaction)
{
    IStunServerUpperLayerPtr upper = GetUpperLayer();
    if (!upper)
        return false;
    // Stays null for a method outside short-term mode, and that is what leaves its response
    // unsigned below.
    IStunCredentialsPtr credentials;
    if (IsAuthenticated(transaction, StunMessageClass::Request))
    {
        const std::uint32_t result = Authenticate(transaction, credentials);
        if (result != 0)
        {
            const IStunMessagePtr& request = transaction->GetRequest();
            // The error takes the request's method and transaction id so that the client can match
            // it to its request. Returning true sends it back down without the upper layers seeing
            // the request, and this layer does not sign it, as no credentials were verified.
            IStunMessagePtr response =
                CreateStunMessage(StunMessageClass::ErrorResponse, request->GetMethod(), request->GetTransactionId());
            StunAttributeSerializerErrorCode& errorCode = *StunAttributeSerializerErrorCode::Instance();
            errorCode.SetErrorCode(result);
            response->AddAttribute(errorCode);
            transaction->SetResponse(response);
            return true;
        }
        transaction->SetCredentials(credentials);
    }
    // On false there is no response to sign yet; if one comes later, SendResponse signs it with
    // the credentials stored above.
    if (!upper->OnRequest(transaction))
        return false;
    if (credentials)
        StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(transaction->GetResponse(),
                                                                     credentials->GetKey());
    return true;
}

void StunServerShortTermAuthenticator::OnIndication(const StunTransactionPtr& transaction)
{
    IStunServerUpperLayerPtr upper = GetUpperLayer();
    if (!upper)
        return;
    if (IsAuthenticated(transaction, StunMessageClass::Indication))
    {
        IStunCredentialsPtr credentials;
        // No error goes back for an indication.
        if (Authenticate(transaction, credentials) != 0)
            return;
        transaction->SetCredentials(credentials);
    }
    upper->OnIndication(transaction);
}

void StunServerShortTermAuthenticator::SendIndication(const StunTransactionPtr& transaction)
{
    IStunServerLowerLayerPtr lower = GetLowerLayer();
    if (!lower)
        return;
    if (IsAuthenticated(transaction, StunMessageClass::Indication))
    {
        if (IStunCredentialsPtr credentials = m_credentialsManager->GetCredentials(transaction->GetTransportId()))
        {
            transaction->SetCredentials(credentials);
            const IStunMessagePtr& indication = transaction->GetRequest();
            StunAttributeSerializerUserName& userName = *StunAttributeSerializerUserName::Instance();
            userName.SetValue(credentials->GetUserName());
            // USERNAME goes in before MESSAGE-INTEGRITY, whose hash covers just the attributes
            // ahead of it.
            indication->AddAttribute(userName);
            StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(indication, credentials->GetKey());
        }
    }
    lower->SendIndication(transaction);
}

void StunServerShortTermAuthenticator::SendResponse(const StunTransactionPtr& transaction)
{
    IStunServerLowerLayerPtr lower = GetLowerLayer();
    if (!lower)
        return;
    // A transaction that OnRequest verified still carries its credentials, so a late answer is
    // signed with the same key that the request was checked against.
    if (IsAuthenticated(transaction, StunMessageClass::Request) && transaction->GetCredentials())
        StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(transaction->GetResponse(),
                                                                     transaction->GetCredentials()->GetKey());
    lower->SendResponse(transaction);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
