// The agent's notes of the game processes it runs, so that an agent that was killed (and
// could not stop its games) is followed by one that finds the games left running and
// ends them before it starts anything: otherwise a start would run a second instance
// beside the first, on the same port.
//
// One file per running game server in the folder "games" of the runtime folder
// (machine_root.h: <machine root>/run/games, mode 0700, like the runtime folder trusted
// only when it is the agent's own), named by the server's key form ("0.0.0.0:27960") and
// holding the identity of its process (process_identity.h). A note is written when a
// launch succeeds and removed once the stop has seen the process and all it started end.
// A game is recognised by its process identity alone, so a process that only got the
// same id is never touched.
//
// Threads: notes of different game servers are independent files; the agent writes and
// removes the note of one game server only from its start and its stop, which never
// overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/process_identity.h"
#include "shared/protocol_records.h"

// Notes that the server's game runs as identity (replacing an older note). 1, or 0 when
// the note cannot be written (the game runs all the same).
int NoteGameProcess(const ServerId& server, const ProcessIdentity& identity);

// Removes the server's note when it names the process pid (a note of a later start
// stays). 1 when no note of pid is left.
int ForgetGameProcess(const ServerId& server, uint32_t pid);

// 1 when the server's note names a process that runs and that this agent did not start
// (none of its own runs when it starts the server): a leftover that would not end, with
// its id in *pid. Else 0.
int FindLeftoverGame(const ServerId& server, uint32_t* pid);

// What EndLeftoverGames found of one note.
enum class LeftoverOutcome { kEnded, kStillRunning };

// Goes through every note: a note whose process no longer runs is removed without a
// word; a running one is ended (EndProcessByIdentity with the waits given) and its note
// removed, or kept when the process would not end, and reported(server, pid, outcome).
// A file whose name is no key form or whose content is no identity is removed. The
// number of notes whose process ran.
size_t EndLeftoverGames(uint32_t waitMs, uint32_t killWaitMs,
                        const std::function<void(const ServerId&, uint32_t, LeftoverOutcome)>& reported);
