#include "platform/module_path.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

std::string Resolved(const char* path) {
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(path, nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

int FunctionInThisProgram() { return 7; }

TEST(ModulePathTest, NullIsTheRunningProgram) {
  char path[PATH_MAX];
  const size_t length = GetModuleFileName(nullptr, path, sizeof(path));
  ASSERT_GT(length, 0u);
  EXPECT_EQ(length, std::strlen(path));
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(std::string(path), Resolved("/proc/self/exe"));
  const std::string name(path);
  EXPECT_EQ(name.substr(name.rfind('/') + 1), "platform_module_path_test");
}

TEST(ModulePathTest, AnAddressInTheProgramNamesTheProgram) {
  char program[PATH_MAX];
  char byAddress[PATH_MAX];
  ASSERT_GT(GetModuleFileName(nullptr, program, sizeof(program)), 0u);
  ASSERT_GT(GetModuleFileName(reinterpret_cast<const void*>(&FunctionInThisProgram), byAddress,
                              sizeof(byAddress)),
            0u);
  EXPECT_STREQ(byAddress, program);
}

TEST(ModulePathTest, AnAddressInASharedLibraryNamesTheLibrary) {
  // dlopen lives in the C library (or libdl), a shared object of its own.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&dlopen), &info), 0);
  char path[PATH_MAX];
  const size_t length =
      GetModuleFileName(reinterpret_cast<const void*>(&dlopen), path, sizeof(path));
  ASSERT_GT(length, 0u);
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(std::string(path), Resolved(info.dli_fname)) << "symbolic links resolved";
  EXPECT_NE(std::string(path).find("/lib"), std::string::npos) << path;
  struct stat st{};
  EXPECT_EQ(stat(path, &st), 0);
  char program[PATH_MAX];
  ASSERT_GT(GetModuleFileName(nullptr, program, sizeof(program)), 0u);
  EXPECT_STRNE(path, program);
}

TEST(ModulePathTest, AnAddressOutsideEveryModuleGivesNothing) {
  const int onTheStack = 0;
  const auto onTheHeap = std::make_unique<int>(0);
  for (const void* address : {static_cast<const void*>(&onTheStack),
                              static_cast<const void*>(onTheHeap.get())}) {
    char path[PATH_MAX] = "unchanged";
    EXPECT_EQ(GetModuleFileName(address, path, sizeof(path)), 0u);
    EXPECT_STREQ(path, "");
  }
}

TEST(ModulePathTest, ABufferTooSmallGivesEmptyText) {
  char full[PATH_MAX];
  const size_t length = GetModuleFileName(nullptr, full, sizeof(full));
  ASSERT_GT(length, 0u);
  std::string small(length, 'x');  // no room for the NUL
  EXPECT_EQ(GetModuleFileName(nullptr, small.data(), small.size()), 0u);
  EXPECT_EQ(small[0], '\0');
  std::string exact(length + 1, 'x');
  EXPECT_EQ(GetModuleFileName(nullptr, exact.data(), exact.size()), length);
  EXPECT_STREQ(exact.c_str(), full);
  EXPECT_EQ(GetModuleFileName(nullptr, nullptr, 0), 0u);
}

}  // namespace
