#pragma once

#include "Net/Stun/IStunVocabulary.h"

namespace Tavrin {
namespace Net {
namespace Turn {

// Registers the eight TURN attributes (CHANNEL-NUMBER, LIFETIME, XOR-PEER-ADDRESS,
// DATA, XOR-RELAYED-ADDRESS, REQUESTED-ADDRESS-FAMILY, REQUESTED-TRANSPORT,
// CONNECTION-ID) with a STUN vocabulary, so that its messages decode, check and print
// them.
void AddTurnAttributes(Stun::IStunVocabulary& vocabulary);

} // namespace Turn
} // namespace Net
} // namespace Tavrin
