// The program's process holds WebKit's JavaScript engine: the values of the pages' script
// messages live in it. When the last of its contexts goes, the engine's virtual machine is torn
// down by the engine's own C++ code, which must stay the engine's own: in a sanitized build the
// program's instrumented copies of the standard library would otherwise take its place, and fail
// their type checks on the engine's objects, built without type information. In the web views
// this happens whenever the engine lets go of its last message context, which depends on timing;
// here it happens every time.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux/webkit_gobject.h"

namespace kivo::platform::linux_host {
namespace {

// A process of its own: an engine started outside WebKit's own start-up would change how the
// web views of the other tests run.
TEST(JavaScriptEngine, ItsVirtualMachineComesAndGoesInTheProgramsProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int round = 0; round < 2; ++round) {
          const auto context = adopt(jsc_context_new());
          const auto value =
              adopt(jsc_context_evaluate(context.get(), "({ list: [1, 2, 3] }).list.length", -1));
          if (jsc_value_to_int32(value.get()) != 3) {
            std::exit(2);
          }
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kivo::platform::linux_host
