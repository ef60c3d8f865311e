#pragma once

#include "Runner/ApplicationRunnerBase.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Application {

// The runner of one application class, default-constructed and owned by a shared
// pointer (application classes hand out shared pointers to themselves).
template <typename TApplication>
class ApplicationRunner : public ApplicationRunnerBase
{
public:
    ApplicationRunner(int argc, char** argv) : ApplicationRunnerBase(argc, argv) {}

protected:
    boost::shared_ptr<IApplication> CreateApplication() override { return boost::make_shared<TApplication>(); }
};

} // namespace Application
} // namespace Tavrin
