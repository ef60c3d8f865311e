// The configuration file parser on arbitrary bytes: it either refuses the text with
// a std::runtime_error or yields leaves whose keys are all non-empty and whose count
// cannot exceed the text's length.

#include "Utility/Configuration/JsonConfigurationLoader.h"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Tavrin::Utility::JsonConfigurationLoader;
    const std::string text(reinterpret_cast<const char*>(data), size);
    boost::property_tree::ptree tree;
    try
    {
        JsonConfigurationLoader::ParseConfigurationText(text, tree);
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }
    std::size_t leaves = 0;
    JsonConfigurationLoader::VisitLeaves(std::string(), tree, [&](const std::string& key, const std::string&) {
        if (key.empty())
            std::abort();
        ++leaves;
    });
    if (leaves > size)
        std::abort();
    return 0;
}
