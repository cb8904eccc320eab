// The check of console text for a game's exit command: no spelling, surrounding, comment
// or unfinished line types the exit command past it, and neither does text that stores it
// for later or runs what was stored.

#include "agent/exit_command.h"

#include <gtest/gtest.h>

namespace {

TEST(ExitCommandCheck, NoSpellingOrSurroundingTypesTheExitPastTheCheck) {
  struct Case {
    const char* text;
    int exits;
  };
  const Case cases[] = {
      {"stop\n", 1},
      {"STOP\n", 1},
      {"  Stop \t\n", 1},
      {"\tstop\r\n", 1},
      {"stop", 1},                // unfinished: the next text ends the line
      {"st", 1},                  // ... or goes on with it
      {"  S", 1},
      {"stop now\n", 1},          // a game takes its command by the first word
      {"status\nstop\n", 1},      // a second line
      {"status;stop\n", 1},       // a second command on the line
      {"\"stop\"\n", 1},          // quotes are no part of a word
      {"s\x01t\x7fo\x9bp\n", 1},  // characters the console does not type
      {"stop\xa0x\n", 1},         // a byte some games take as a blank
      {"quit\n", 1},              // "quit" always counts
      {"QUIT", 1},
      {"status\n", 0},
      {"stopper\n", 0},
      {"stopper", 0},
      {"say stop\n", 1},          // a cvar named like the first word takes the rest
      {"st op\n", 0},
      {"status;\n", 0},
      {"sto p", 0},               // the word has ended; "p" cannot make it "stop"
      {"", 0},
      {"\n", 0},
      {"st\t\n", 1},              // TAB completes the word
      {"  s\t", 1},
      {"sa\t\n", 0},
      {"/*x*/stop\n", 1},         // comments that some games skip
      {"/*/stop\n", 1},
      {"stop/*x*/\n", 1},
      {"stop//x\n", 1},
      {"status;/**/ stop\n", 1},
      {"say \"/*\";stop;\"*/\"\n", 1},
      {"/*", 1},                   // the next text may close it before the exit
      {"/", 1},
      {"/* stop */\n", 1},        // a game without comments reads the word
      {"say /*x*/ stop\n", 1},
      {"// stop\n", 1},
      // Stored for later: a variable, an alias or a key that holds the exit word.
      {"set zz stop\n", 1},
      {"seta zz \"say hi;STOP\"\n", 1},
      {"hostname \"a stop\"\n", 1},
      {"alias zz stop\n", 1},
      {"bind x \"stop\"\n", 1},
      {"set zz \\stop\n", 1},
      {"set zz stopper\n", 0},
      {"set zz st op\n", 0},
      // What runs a stored text: a variable, a file, the map cycle's variable.
      {"vstr zz\n", 1},
      {"VSTR zz\n", 1},
      {"say hi;vstr zz\n", 1},
      {"exec server.cfg\n", 1},
      {"nextmap\n", 1},
      {"set nextmap \"map q3dm1\"\n", 1},
      {"stuffcmds\n", 1},
      {"vs", 1},                   // unfinished: the next text may make it vstr
      {"say s", 1},
      {"vstrx\n", 0},
      {"execute\n", 0},
      {"say hello\n", 0},
      {"set zz 5\n", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypesExitCommand(c.text, "stop"), c.exits) << '"' << c.text << '"';
  }
  // A command of several words counts by its first; no exit command gives "quit" alone.
  EXPECT_EQ(TypesExitCommand("shutdown\n", "shutdown now"), 1);
  EXPECT_EQ(TypesExitCommand("now\n", "shutdown now"), 0);
  EXPECT_EQ(TypesExitCommand("quit\n", ""), 1);
  EXPECT_EQ(TypesExitCommand("stop\n", ""), 0);
  // A script console's exit call counts by its word, however the call is written.
  EXPECT_EQ(TypesExitCommand("quit ( ) ;\n", "quit();"), 1);
  EXPECT_EQ(TypesExitCommand("eval(\"qu\" @ \"it();\");\n", "quit();"), 1);
  EXPECT_EQ(TypesExitCommand("schedule(0, 0, \"qu\" @ \"it\");\n", "quit();"), 1);
}

}  // namespace
