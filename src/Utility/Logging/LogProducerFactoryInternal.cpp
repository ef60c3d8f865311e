/*
 * Binds the factory singleton to its concrete class: Create picks the factory, and that factory
 * picks LogProducerInternal as the producer type.
 */
#include "Utility/Logging/LogProducerFactoryInternal.h"

#include "Utility/Logging/LogProducerInternal.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Utility {

LogProducerFactory* LogProducerFactoryCreator::Create()
{
    return new LogProducerFactoryInternal();
}

boost::shared_ptr<ILogProducer> LogProducerFactoryInternal::CreateProducer()
{
    return boost::make_shared<LogProducerInternal>();
}

} // namespace Utility
} // namespace Tavrin
