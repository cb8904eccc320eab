// The agent's notes of the game processes it runs, so that an agent that was killed (and
// could not stop its games) is followed by one that finds the games left running and
// ends them before it starts anything: otherwise a start would run a second instance
// beside the first, on the same port.
//
// One file per running game server in the folder "games" of the runtime folder
// (machine_root.h: <machine root>/run/games, mode 0700, like the runtime folder trusted
// only when it is the agent's own), named by the server's key form ("0.0.0.0:27960") and
// holding the identity of its process with the mark that every process it starts
// inherits (process_identity.h). A note is written when a launch succeeds and removed
// once the stop has seen the process and its whole family end: what it started, however
// it detached (its own session, a double fork). A game is recognised by its process
// identity and its mark alone, so a process that only got the same id is never touched.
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

// 1 when the process that the server's note names, or one of its family, runs, and this
// agent did not start it (none of its own runs when it starts the server): a leftover
// that would not end, with the id of one of its processes in *pid. Else 0.
int FindLeftoverGame(const ServerId& server, uint32_t* pid);

// What EndLeftoverGames found of one note.
enum class LeftoverOutcome { kEnded, kStillRunning };

// Goes through every note: a note whose process and family no longer run is removed
// without a word; one whose process or family still runs (the game ran on, or only a
// helper it left) has them ended (EndProcessByIdentity with the waits given) and its
// note removed, or kept when some would not end, and reported(server, pid of the noted
// process, outcome). A file whose name is no key form or whose content is no identity is
// removed. The number of notes whose process or family ran.
size_t EndLeftoverGames(uint32_t waitMs, uint32_t killWaitMs,
                        const std::function<void(const ServerId&, uint32_t, LeftoverOutcome)>& reported);
