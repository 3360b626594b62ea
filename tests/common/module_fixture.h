// Loads the built module once per test program and gives each test a fresh
// host instance talking to it through the real entry points.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "offline/host.h"

namespace testing_support {

inline const ohost::Module& LoadedModule()
{
    static std::unique_ptr<ohost::Module> module = [] {
        std::string error;
        auto m = ohost::Module::Load(ohost::DefaultModulePath(), &error);
        if (!m) {
            ADD_FAILURE() << error;
            std::abort();
        }
        return m;
    }();
    return *module;
}

class ModuleTest : public ::testing::Test {
protected:
    ModuleTest() : host(LoadedModule().effect_main()) {}
    ohost::Host host;
};

}  // namespace testing_support
