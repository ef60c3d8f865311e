#pragma once

#include "Utility/Logging/LogProducerFactory.h"

namespace Tavrin {
namespace Utility {

// Makes LogProducerInternal producers, which read the LoggingService's settings.
class LogProducerFactoryInternal : public LogProducerFactory
{
public:
    boost::shared_ptr<ILogProducer> CreateProducer() override;
};

} // namespace Utility
} // namespace Tavrin
