// The order of the console core's locks, written once: a lock may be taken while the
// locks before it on its line are held, never the other way round. A lock that is on no
// line is taken alone (nothing else is taken while it is held, and it is not taken while
// another is held). Units of work hold no lock of the scheduler while their bodies run,
// and no lock at all while they wait for the administrator (a logon prompt) or for the
// window thread.
//
//   CMasterConnection::handlerLock_ (while the no-answer handler runs: CTolviDoc::NoteAgentSilent)
//       -> CTolviDoc::lock_ -> the locks of CZentavelServer and CGameServerItem
//       -> CTolviDoc::statusLock_
//   CTolviDoc::promptLock_ (one logon prompt at a time) -> the locks of CZentavelServer
//   CUnitScheduler::lock_ -> CMasterConnection::sessionLock_ (IsHeld, while choosing a
//       connection) and CMasterConnection::handlerLock_ (SetNoAnswerHandler)
//   CMasterConnection::lock_ (the connection lock, for the unit that holds it)
//       -> CHostSession::textLock_ (the unit's status)
//   CMasterConnection::sessionLock_ -> nothing (CancelUnit only shuts the socket down)
//
// Taken alone: CTolviDoc::queueLock_, CTolviDoc::probeLock_ (the clock's), the lock of
// the waiter in CUnitScheduler::RunUnit, CUnitScheduler::lock_ against the document's locks
// (the scheduler never calls the document while it holds its lock).
//
// Where two locks of one class nest, the class says so with ACQUIRED_AFTER
// (platform/thread_annotations.h), which clang checks.
#pragma once
