#pragma once

// The start-up steps that put the JSON configuration file into the configuration store.

#include <boost/filesystem/path.hpp>

namespace Tavrin {
namespace Application {

// Loads the JSON configuration file into the configuration store. A missing or broken
// file does not stop start-up: the loader reports it, and a standard exception that
// still comes out of it is logged at Error. Values stored before such an exception stay.
void LoadConfiguration(const boost::filesystem::path& path);

// LoadConfiguration, then enables the log namespaces listed under
// "Tavrin.Library.Diagnostics.EnabledNamespaces.0", ".1", ... up to the first missing or
// empty entry.
void LoadConfigurationAndEnableNamespaces(const boost::filesystem::path& path);

} // namespace Application
} // namespace Tavrin
