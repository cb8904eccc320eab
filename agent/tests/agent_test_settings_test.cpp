// The environment's test settings of the agent: each is taken only within its bounds, so
// a stray or hostile value never gives a real agent a bound it cannot work with.
#include <stdlib.h>

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "agent/agent_server.h"

namespace {

struct SettingCase {
  const char* variable;
  const char* value;
  std::function<uint32_t(const AgentOptions&)> field;
  uint32_t expected;  // the option after the setting; the default when it is refused
};

class AgentTestSettings : public testing::TestWithParam<SettingCase> {
 protected:
  void TearDown() override { unsetenv(GetParam().variable); }
};

TEST_P(AgentTestSettings, TakenOnlyWithinItsBounds) {
  const SettingCase& c = GetParam();
  setenv(c.variable, c.value, 1);
  EXPECT_EQ(c.field(WithTestSettings(AgentOptions())), c.expected) << c.variable << "=" << c.value;
}

uint32_t Wake(const AgentOptions& o) { return o.housekeepingWakeMs; }
uint32_t Restart(const AgentOptions& o) { return o.restartMinimumRunMs; }
uint32_t StopWait(const AgentOptions& o) { return o.stopWaitMs; }
uint32_t LogonDelay(const AgentOptions& o) { return o.logonDelayBaseMs; }
uint32_t Port(const AgentOptions& o) { return o.port; }

const AgentOptions kDefaults;

INSTANTIATE_TEST_SUITE_P(
    Bounds, AgentTestSettings,
    testing::Values(
        SettingCase{kTestHousekeepingWakeEnv, "200", Wake, 200},
        SettingCase{kTestHousekeepingWakeEnv, "100", Wake, 100},
        SettingCase{kTestHousekeepingWakeEnv, "30000", Wake, 30000},
        SettingCase{kTestHousekeepingWakeEnv, "99", Wake, kDefaults.housekeepingWakeMs},
        SettingCase{kTestHousekeepingWakeEnv, "0", Wake, kDefaults.housekeepingWakeMs},
        SettingCase{kTestHousekeepingWakeEnv, "30001", Wake, kDefaults.housekeepingWakeMs},
        SettingCase{kTestHousekeepingWakeEnv, "-200", Wake, kDefaults.housekeepingWakeMs},
        SettingCase{kTestHousekeepingWakeEnv, "200ms", Wake, kDefaults.housekeepingWakeMs},
        SettingCase{kTestHousekeepingWakeEnv, "", Wake, kDefaults.housekeepingWakeMs},
        SettingCase{kTestHousekeepingWakeEnv, "18446744073709551816", Wake,
                    kDefaults.housekeepingWakeMs},
        SettingCase{kTestRestartMinimumEnv, "1000", Restart, 1000},
        SettingCase{kTestRestartMinimumEnv, "999", Restart, kDefaults.restartMinimumRunMs},
        SettingCase{kTestStopWaitEnv, "100", StopWait, 100},
        SettingCase{kTestStopWaitEnv, "30001", StopWait, kDefaults.stopWaitMs},
        SettingCase{kTestLogonDelayEnv, "10", LogonDelay, 10},
        SettingCase{kTestLogonDelayEnv, "501", LogonDelay, kDefaults.logonDelayBaseMs},
        SettingCase{kTestPortEnv, "1024", Port, 1024},
        SettingCase{kTestPortEnv, "1023", Port, kDefaults.port},
        SettingCase{kTestPortEnv, "65536", Port, kDefaults.port}));

}  // namespace
