// A game server's query data as the console parses it: a ping string of up to the 2048
// bytes the console keeps, with a GOF document that names the player count. No read goes
// beyond the data, and every player comes from a "*P*" row.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "console/fuzz/fuzz_game_type.h"
#include "console/game_server_item.h"
#include "console/game_type_entry.h"
#include "testing/fuzz_input.h"

namespace {

constexpr char kGof[] =
    "class Fuzz {\n"
    "  [Display(\"Host Name\"), AlwaysBrowserVisible] string hostname;\n"
    "  [Display(\"Current Players\"), Readonly] uint32 numplayers;\n"
    "  [Display(\"Team Play\")] boolean teamplay;\n"
    "};\n";

std::shared_ptr<const GameTypeEntry> FuzzGame() {
  static const std::shared_ptr<const GameTypeEntry> entry = MakeFuzzGameType("Ping", "ping.gof", kGof);
  return entry;
}

// How many strings equal "*P*" without regard to letter case.
size_t CountMarkers(const uint8_t* data, size_t size) {
  size_t count = 0;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      if (i - start == 3 && data[start] == '*' && (data[start + 1] | 0x20) == 'p' && data[start + 2] == '*') ++count;
      start = i + 1;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  // An exact copy on the heap, so that AddressSanitizer sees any read past its end.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  CGameServerItem item;
  item.SetGameType(FuzzGame());
  const bool answered = item.ParseQueryReply(copy.get(), size);
  FuzzCheck(answered == PingStringHasVariables(copy.get(), size), "an answer is a string with a variable");
  FuzzCheck(answered == item.IsAnswering(), "the record says what the parse found");
  if (!answered) FuzzCheck(item.GetRules().empty() && item.GetPlayerCount() == 0, "no answer keeps nothing");
  FuzzCheck(item.GetPlayerCount() <= CountMarkers(data, size), "one player per row marker");
  if (item.GetPlayerCount() > 0) FuzzCheck(item.GetRuleCurrentPlayers() != 0, "players only with a count");
  return 0;
}
