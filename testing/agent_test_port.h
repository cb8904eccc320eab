// The real zentavel that a test starts, directly or through the service manager (which
// hands services the starter's environment), listens on 127.0.0.1 and the test process's
// own port (testing/test_port.h): the agent's test-only variables, whose bounds
// agent/agent_server.h gives, set in this process's environment.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/test_port.h"

inline void UseTestAgentPort() {
  ASSERT_NE(TestPort(), 0) << "no free test port";
  setenv("ZENTAVEL_TEST_PORT", std::to_string(TestPort()).c_str(), 1);
  setenv("ZENTAVEL_TEST_ADDRESS", "127.0.0.1", 1);
  // The shortest wait after failed logons: tests that fail logons on purpose stay quick.
  setenv("ZENTAVEL_TEST_LOGON_DELAY_MS", "10", 1);
}
