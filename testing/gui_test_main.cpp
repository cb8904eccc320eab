// The main() of the console window's test programs: the environment every test expects,
// a QApplication on the offscreen platform (no display needed), then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

// glibc's newlocale() keeps the LOCPATH search list it builds and never frees it; fontconfig
// keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:argz_add_sep\nleak:libfontconfig\nleak:FcPattern\nleak:libdbus\n";
}

int main(int argc, char** argv) {
  setenv("LOCPATH", ZV_TEST_LOCPATH, 0);
  unsetenv("ZENTAVEL_TRACE");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
