// The check of console text for a game's exit command: no spelling, surrounding, comment
// or unfinished line types the exit command past it, and neither does text that stores it
// for later or runs what was stored; chat and values that only name it are typed.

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
      {"say stop\n", 0},          // chat: the exit word is no command there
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
      {"say /*x*/ stop\n", 0},
      {"// stop\n", 1},
      // Stored for later: an alias or a key that holds the exit word. A variable's value
      // runs only through vstr, which counts itself.
      {"set zz stop\n", 0},
      {"seta zz \"say hi;STOP\"\n", 0},
      {"hostname \"a stop\"\n", 0},
      {"alias zz stop\n", 1},
      {"bind x \"stop\"\n", 1},
      {"set zz \\stop\n", 0},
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
      {"say s", 0},                // the next text goes on with chat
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

// The exit word and what runs kept text count where they stand as a command: the first
// word of a statement (statements end at ';' and line ends outside quotes), the body an
// alias or a key keeps, the variable the game runs by itself, and for a game whose exit is
// a call, every call. Chat and values are typed.
TEST(ExitCommandCheck, TheExitWordCountsWhereItStandsAsACommand) {
  struct Case {
    const char* text;
    int exits;
  };
  const Case cases[] = {
      // Chat and values: typed.
      {"say I quit\n", 0},
      {"say gg, I quit for today\n", 0},
      {"say the nextmap is dm2\n", 0},
      {"say schedule at 9\n", 0},
      {"set sv_hostname \"Quit Arena\"\n", 0},
      {"sv_hostname \"Quit Arena\"\n", 0},
      {"say \"hi; quit\"\n", 0},          // ';' between quotes ends no statement
      {"echo quit\n", 0},
      {"seta zz \"say hi; quit\"\n", 0},  // a value runs only through vstr
      {"set zz quit\n", 0},
      {"alias greet \"say I quit\"\n", 0},
      {"bind k \"say gg, I quit\"\n", 0},
      {"say I q", 0},                     // unfinished chat stays chat
      {"say hi;", 0},
      {"say hi; ", 0},
      {"quitter\n", 0},
      {"set quitter 1\n", 0},
      // The exit word as a command, however it is written.
      {"quit\n", 1},
      {"QUIT\n", 1},
      {"\\quit\n", 1},
      {"/quit\n", 1},
      {"\"quit\"\n", 1},
      {"map dm1;quit\n", 1},
      {"say hi; QUIT now\n", 1},
      {"say \"a\" ; quit\n", 1},
      {"say \"a;b\" ; quit\n", 1},
      {"say \"x\nquit\n", 1},             // a line end closes the quote
      {"/*x*/quit\n", 1},
      {"say x /* */ ; quit\n", 1},
      {"say hi // ; quit\n", 1},         // some games split the line before comments
      // What runs kept text, as a command.
      {"vstr x\n", 1},
      {"+vstr a b\n", 1},
      {"exec x.cfg\n", 1},
      {"execq x.cfg\n", 1},
      {"stuffcmds\n", 1},
      {"servercfgfile q.cfg\n", 1},
      {"nextmap vstr d1\n", 1},
      {"schedule\n", 1},
      // The variables the game runs by itself are kept text too.
      {"set nextmap \"vstr d1\"\n", 1},
      {"seta NEXTMAP x\n", 1},
      {"set servercfgfile q.cfg\n", 1},
      {"set \"nextmap\" x\n", 1},
      // Alias and key bodies are statements: checked as such, quoted or not, nested.
      {"alias x quit\n", 1},
      {"alias x \"say hi; quit\"\n", 1},
      {"alias x \"say a\" \"; quit\"\n", 1},
      {"alias x \"alias y quit\"\n", 1},
      {"alias x \"alias y \\\"vstr z\\\"\"\n", 1},
      {"alias \"x y\" quit\n", 1},
      {"alias x\"y quit\n", 1},           // a name games read differently
      {"/ALIAS x /quit\n", 1},
      {"bind k quit\n", 1},
      {"bind k \"vstr zz\"\n", 1},
      {"bind \\ quit\n", 1},
      // Unfinished: the next text goes on with the line.
      {"qu", 1},
      {"quit", 1},
      {"say hi;q", 1},
      {"ali", 1},
      {"alias x", 1},
      {"alias x say hi", 1},              // the next text may add "; quit" to the body
      {"set next", 1},
      {"set nextmap", 1},
      {"say \"a", 1},                     // the next text's ';' would stand between quotes
      {"say /*", 1},
      {"say /", 1},
      // TAB asks the game to complete the word before it.
      {"q\t\n", 1},
      {"ali\t x quit\n", 1},
      {"set next\t vstr d1\n", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypesExitCommand(c.text, "quit"), c.exits) << '"' << c.text << '"';
  }
  // Split across two requests: the first part is refused, so the second cannot finish it.
  EXPECT_EQ(TypesExitCommand("qu", "quit"), 1);
  EXPECT_EQ(TypesExitCommand("it\n", "quit"), 0);
  EXPECT_EQ(TypesExitCommand("alias x ", "quit"), 1);
  EXPECT_EQ(TypesExitCommand("\"say hi; quit\"\n", "quit"), 0);
  EXPECT_EQ(TypesExitCommand("say \"a", "quit"), 1);
  EXPECT_EQ(TypesExitCommand("x\" ; quit\n", "quit"), 0);
}

// A game whose exit is a call runs it wherever the call stands in a statement; a game's own
// exit word counts beside "quit".
TEST(ExitCommandCheck, AGameWhoseExitIsACallRunsItWhereverItIsCalled) {
  struct Case {
    const char* text;
    int exits;
  };
  const Case cases[] = {
      {"messageAll(0, \"I quit\");\n", 0},
      {"echo(\"quit\");\n", 0},
      {"$Host::Name = \"Quit Arena\";\n", 0},
      {"quit();\n", 1},
      {"QUIT ( ) ;\n", 1},
      {"if (1) quit();\n", 1},
      {"echo(\"x\"); quit();\n", 1},
      {"function onMissionEnded() { quit(); }\n", 1},
      {"%a = 1 + quit\n();\n", 1},
      {"quit /*x*/ ();\n", 1},
      {"eval(\"qu\" @ \"it();\");\n", 1},
      {"schedule(0, 0, \"quit\");\n", 1},
      {"%o.schedule(9, \"quit\");\n", 1},
      {"call(\"quit\");\n", 1},
      {"exec(\"x.cs\");\n", 1},
      {"echo(1); quit", 1},               // the next text may call it
      {"echo(q", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypesExitCommand(c.text, "quit();"), c.exits) << '"' << c.text << '"';
  }
  // A command console's exit word of its own, beside "quit".
  EXPECT_EQ(TypesExitCommand("exit\n", "exit"), 1);
  EXPECT_EQ(TypesExitCommand("quit\n", "exit"), 1);
  EXPECT_EQ(TypesExitCommand("say I exit\n", "exit"), 0);
  EXPECT_EQ(TypesExitCommand("say quit()\n", "exit"), 0);  // no call form: chat
}

}  // namespace
