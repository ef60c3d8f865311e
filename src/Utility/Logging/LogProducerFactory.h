#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Utility {

class ILogProducer;
class LogProducerFactory;

struct LogProducerFactoryCreator
{
    static LogProducerFactory* Create();
};

// Makes the producer that the Logger hands its lines to.
class LogProducerFactory
    : public Singleton<LogProducerFactory, LogProducerFactoryCreator, LifetimePolicyAtExit<LogProducerFactory>>
{
public:
    // A new producer on every call, in the queueing state.
    virtual boost::shared_ptr<ILogProducer> CreateProducer() = 0;
};

} // namespace Utility
} // namespace Tavrin
