// zvsc, the service manager's command-line tool, run as a program against a machine root
// of the test's own: each way it ends and what it prints. Its command line and texts are
// tested in-process in zvsc_options_test.cpp.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/service/service_manager.h"
#include "platform/service/tests/service_fixture.h"

namespace {

class ZvscTest : public ServiceFixture {
 protected:
  // Runs zvsc with args; output gets standard output and error together.
  static int Zvsc(const std::vector<std::string>& args, std::string* output) {
    // The program's path goes first, so an empty args still runs zvsc, with no words after its
    // name.
    std::vector<std::string> all{ZVSC_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all, output, true);
  }

  // Looks for a part only, so the tests here do not depend on the rest of the output.
  static bool Has(const std::string& output, const std::string& part) {
    return output.find(part) != std::string::npos;
  }
};

// A wrong command line ends with 2, which sets it apart from the 1 of an operation that was
// understood but failed.
TEST_F(ZvscTest, WrongCommandLinesAreRefusedWithOneLine) {
  // Every kind of wrong command line is in zvsc_options_test.cpp; here how zvsc ends on
  // one, with no words at all and with a wrong option.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"create", "Svc", "binPath=", "/bin/true", "start=", "sometimes"},
  };
  for (const auto& args : cases) {
    std::string output;
    // args[0] must not be touched for the row without words, hence the test for empty first.
    SCOPED_TRACE(args.empty() ? "(nothing)" : args[0] + " ...");
    EXPECT_EQ(Zvsc(args, &output), 2);
    EXPECT_EQ(output.rfind("zvsc: ERROR: ", 0), 0u) << output;
    // The first newline being the last character means exactly one line. With no output both sides
    // would be the same huge value, so it is the check of the prefix above that catches silence.
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    EXPECT_TRUE(Has(output, " (zvsc --help shows the syntax)\n")) << output;
  }
  std::string output;
  EXPECT_EQ(Zvsc({"--help"}, &output), 0);
  EXPECT_TRUE(Has(output, "zvsc start-auto"));
}

// One service is taken through its whole life, and each step builds on the one before; the steps
// that later ones need are ASSERTs.
TEST_F(ZvscTest, CreateConfigureRunAndDelete) {
  std::string output;
  ASSERT_EQ(Zvsc({"create", "Probe", "binPath=", Probe("--pausable"), "DisplayName=",
                  "Probe Service", "start=", "auto"},
                 &output),
            0)
      << output;
  // Asked for in lower case on purpose: the name is found whatever its case.
  ASSERT_EQ(Zvsc({"qc", "probe"}, &output), 0) << output;
  EXPECT_TRUE(Has(output, "START_TYPE         : 2 AUTO_START")) << output;
  EXPECT_TRUE(Has(output, "BINARY_PATH_NAME   : " + Probe("--pausable"))) << output;
  EXPECT_TRUE(Has(output, "DISPLAY_NAME       : Probe Service")) << output;

  ASSERT_EQ(Zvsc({"config", "Probe", "binPath=", Probe(), "start=", "demand", "depend=", "A/B"},
                 &output),
            0)
      << output;
  ASSERT_EQ(Zvsc({"qc", "Probe"}, &output), 0);
  EXPECT_TRUE(Has(output, "START_TYPE         : 3 DEMAND_START")) << output;
  EXPECT_TRUE(Has(output, "DEPENDENCIES       : A/B")) << output;
  // A and B are never created in this test, so the list is emptied before the start below. The
  // options not named here keep their values.
  ASSERT_EQ(Zvsc({"config", "Probe", "depend=", ""}, &output), 0) << output;

  ASSERT_EQ(Zvsc({"query", "Probe"}, &output), 0);
  EXPECT_TRUE(Has(output, "STATE              : 1 STOPPED")) << output;
  ASSERT_EQ(Zvsc({"start", "Probe"}, &output), 0) << output;
  EXPECT_TRUE(Has(output, "STATE              : 4 RUNNING")) << output;
  // A second start fails with 1 and leaves the service running, as the listing and the stop that
  // follow rely on.
  EXPECT_EQ(Zvsc({"start", "Probe"}, &output), 1);
  EXPECT_TRUE(Has(output, "already running (1056)")) << output;
  ASSERT_EQ(Zvsc({"query"}, &output), 0);
  EXPECT_TRUE(Has(output, "SERVICE_NAME       : Probe")) << output;
  EXPECT_TRUE(Has(output, "DISPLAY_NAME       : Probe Service")) << output;

  // Stopped before the delete, because by the Win32 rules a running service is only marked for
  // deletion and the query below could still find it.
  ASSERT_EQ(Zvsc({"stop", "Probe"}, &output), 0) << output;
  EXPECT_TRUE(Has(output, "STATE              : 1 STOPPED")) << output;
  ASSERT_EQ(Zvsc({"delete", "Probe"}, &output), 0) << output;
  EXPECT_EQ(Zvsc({"query", "Probe"}, &output), 1);
  EXPECT_TRUE(Has(output, "zvsc: ERROR: ")) << output;
  EXPECT_TRUE(Has(output, "(1060)")) << output;
}

TEST_F(ZvscTest, FailuresNameTheErrorAndEndWithOne) {
  std::string output;
  // Creating does not look for the program; that it is missing comes out only at the start, as
  // error 2.
  ASSERT_EQ(Zvsc({"create", "Broken", "binPath=", "/nonexistent/program"}, &output), 0);
  EXPECT_EQ(Zvsc({"start", "Broken"}, &output), 1);
  EXPECT_TRUE(Has(output, "(2)")) << output;
  // The name alone decides: a command that could run does not replace the existing service.
  EXPECT_EQ(Zvsc({"create", "Broken", "binPath=", "/bin/true"}, &output), 1);
  EXPECT_TRUE(Has(output, "(1073)")) << output;
  EXPECT_EQ(Zvsc({"stop", "Broken"}, &output), 1);
  EXPECT_TRUE(Has(output, "(1062)")) << output;

  ASSERT_EQ(Zvsc({"create", "Stubborn", "binPath=", Probe("--ignore-stop")}, &output), 0);
  ASSERT_EQ(Zvsc({"start", "Stubborn"}, &output), 0) << output;
  // The probe stays up after the stop request, so zvsc gives up waiting, names the state it found
  // and ends with 1.
  EXPECT_EQ(Zvsc({"stop", "Stubborn"}, &output), 1);
  EXPECT_TRUE(Has(output, "did not reach STOPPED: it is RUNNING")) << output;
}

TEST_F(ZvscTest, StartAutoStartsTheAutomaticServicesOnly) {
  std::string output;
  // Auto1 depends on a service that is created only afterwards, so creating does not demand that
  // dependencies exist yet.
  ASSERT_EQ(Zvsc({"create", "Auto1", "binPath=", Probe(), "start=", "auto", "depend=", "Auto2"},
                 &output),
            0);
  ASSERT_EQ(Zvsc({"create", "Auto2", "binPath=", Probe(), "start=", "auto"}, &output), 0);
  ASSERT_EQ(Zvsc({"create", "Manual", "binPath=", Probe()}, &output), 0);
  ASSERT_EQ(Zvsc({"create", "AutoBroken", "binPath=", "/nonexistent/x", "start=", "auto"},
                 &output),
            0);
  // One service that cannot start makes the result 1 but does not keep the others from being
  // started, as the loop below checks.
  EXPECT_EQ(Zvsc({"start-auto"}, &output), 1);
  EXPECT_TRUE(Has(output, "zvsc: ERROR: cannot start \"AutoBroken\"")) << output;

  for (const char* name : {"Auto1", "Auto2"}) {
    // Waits instead of reading the state once, which allows for a service that is still starting.
    ScHandle service = Open(name);
    EXPECT_TRUE(WaitForState(service.get(), SERVICE_RUNNING)) << name;
  }
  ScHandle manual = Open("Manual");
  EXPECT_EQ(Status(manual.get()).dwCurrentState, SERVICE_STOPPED);

  // Run again, as a second boot script might: what runs is left alone.
  ASSERT_EQ(Zvsc({"delete", "AutoBroken"}, &output), 0);
  EXPECT_EQ(Zvsc({"start-auto"}, &output), 0) << output;
}

}  // namespace
