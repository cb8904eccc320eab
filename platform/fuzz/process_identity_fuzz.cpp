// A process note as a later run of the agent reads it from its file: any bytes are an
// identity or nothing, and an identity read writes back as the same text and reads again
// as itself.
#include <cstdint>
#include <string>

#include "platform/process_identity.h"
#include "testing/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProcessIdentity identity;
  if (!ParseProcessIdentity(reinterpret_cast<const char*>(data), size, &identity)) return 0;
  FuzzCheck(identity.pid != 0 && identity.pid <= 0x7FFFFFFF, "a process id");
  FuzzCheck(identity.bootId.size() == 36, "a boot id");
  FuzzCheck(identity.mark.empty() || identity.mark.size() == kProcessMarkLength, "a mark or none");
  const std::string text = FormatProcessIdentity(identity);
  ProcessIdentity again;
  FuzzCheck(ParseProcessIdentity(text.data(), text.size(), &again) == 1, "its own text reads");
  FuzzCheck(again.pid == identity.pid && again.startTicks == identity.startTicks &&
                again.bootId == identity.bootId && again.mark == identity.mark,
            "the same identity");
  return 0;
}
