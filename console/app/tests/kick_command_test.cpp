// The kick command of a player row: by number with the row's id, by name with its name,
// and never a second command hidden in a name.
#include <gtest/gtest.h>

#include "console/app/panes/tolvi_list_view.h"

namespace {

CGofMethod Method(const char* name, const char* pattern) {
  CGofMethod method;
  method.name = name;
  method.consoleCommand = pattern;
  return method;
}

TEST(KickCommandTest, UsesTheRowsIdOrNameAndRefusesNamesThatEndTheCommand) {
  const CGofMethod byNumber = Method("KickPlayerByNumber", "kick %1");
  const CGofMethod byName = Method("KickPlayerByName", "kick %1");
  PlayerInfo player;
  player.id = 7;
  player.name = "Ranger";
  const struct {
    const char* what;
    bool number;
    std::string name;
    int result;
    std::string command;
  } rows[] = {
      {"by number", true, "x;quit", 1, "kick 7\n"},
      {"by name", false, "Ranger", 1, "kick Ranger\n"},
      {"semicolon", false, "a;quit", 0, ""},
      {"line feed", false, "a\nquit", 0, ""},
      {"carriage return", false, "a\rquit", 0, ""},
      {"quote", false, "a\" quit", 0, ""},
      {"Latin-1", false, "Sc\xF6ut", 1, "kick Sc\xF6ut\n"},
  };
  for (const auto& row : rows) {
    player.name = row.name;
    std::string command;
    EXPECT_EQ(BuildKickCommand(row.number ? byNumber : byName, row.number, player, &command),
              row.result)
        << row.what;
    EXPECT_EQ(command, row.command) << row.what;
  }
  // A long name is cut so that the command fits its 255 characters.
  player.name = std::string(400, 'n');
  std::string command;
  ASSERT_EQ(BuildKickCommand(byName, false, player, &command), 1);
  EXPECT_LE(command.size(), 255u);
  EXPECT_EQ(command.back(), '\n');
}

// The players whose names were refused are named one a line, a line break in a name
// shown as its escape so that the list keeps one name a line.
TEST(KickCommandTest, TheRefusalNamesEachPlayerOnALineOfItsOwn) {
  const std::string text = KickRefusedText({"Bad;quit", "two\r\nlines", "\"quoted\""});
  const std::string reason =
      "These players were not kicked: their names hold a double quote, a semicolon, a "
      "carriage return or a line feed, which would end the kick command and start another "
      "one.\n";
  EXPECT_EQ(text, reason + "\nBad;quit\ntwo\\r\\nlines\n\"quoted\"");
}

}  // namespace
