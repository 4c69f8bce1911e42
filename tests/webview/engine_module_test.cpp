// Engine modules are found where the build puts them and load on the first
// ask; a module that is not there is named in the error.
#include "platform/modules/EngineModule.h"
#include "platform/webkit/WebEngineModule.h"

#include <gtest/gtest.h>

#include <string>

namespace engine_module_test {

TEST(EngineModules, TheWebEngineLoadsAndAMissingModuleIsNamed) {
    std::string error;
    EXPECT_NE(pavo::modules::moduleEntry("webkitgtk", pavo::webkit::module::kEntrySymbol, error), nullptr)
        << error;
    EXPECT_EQ(pavo::modules::moduleEntry("webkitgtk", "no_such_entry", error), nullptr);
    EXPECT_EQ(error, "the module webkitgtk has no entry no_such_entry");
    EXPECT_EQ(pavo::modules::moduleEntry("nonesuch", "entry", error), nullptr);
    EXPECT_EQ(error, "the module pavo-nonesuch.so is not installed");
}

} // namespace engine_module_test
