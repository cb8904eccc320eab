// The main() of every test program: the environment every test expects, then GoogleTest.
#include <gtest/gtest.h>

#include <cstdlib>

// glibc's newlocale() keeps the LOCPATH search list it builds and never frees it; the
// locale tests set LOCPATH to the locales compiled into the build tree. The frame is
// __argz_add_sep with GCC's runtime and argz_add_sep with clang's: the pattern matches both.
extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }

int main(int argc, char** argv) {
  // Locales compiled into the build tree (no root needed, the machine's are left alone).
  setenv("LOCPATH", ZV_TEST_LOCPATH, 0);
  // Trace lines are for people; tests capture them where they look at them.
  unsetenv("ZENTAVEL_TRACE");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
