// The order of the console core's locks, written once: a lock may be taken while the
// locks before it on its line are held, never the other way round. A lock that is on no
// line is taken alone (nothing else is taken while it is held, and it is not taken while
// another is held). Units of work hold no lock of the scheduler while their bodies run,
// and none but the prompt lock while they wait for the administrator (a logon prompt) or
// for the window thread.
//
//   CMasterConnection::handlerLock_ (while the no-answer handler runs: CTolviDoc::NoteAgentSilent)
//       -> CTolviDoc::lock_ -> the locks of CZentavelServer and CGameServerItem
//       -> CTolviDoc::statusLock_
//   CTolviDoc::promptLock_ (one logon prompt at a time) -> the locks of CZentavelServer,
//       CUnitScheduler::lock_ (the unit whose prompt opens leaves its host's gate)
//   CUnitScheduler::lock_ -> CMasterConnection::sessionLock_ (IsHeld, while choosing a
//       connection) and CMasterConnection::handlerLock_ (SetNoAnswerHandler)
//   CMasterConnection::lock_ (the connection lock, for the unit that holds it)
//       -> CHostSession::textLock_ (the unit's status)
//   CMasterConnection::sessionLock_ -> nothing (CancelUnit only shuts the socket down)
//   CZentavelServer::listLock_ -> CGameServerItem::lock_ -> CMasterConnection::lock_
//   CZentavelServer::listLock_ -> CZentavelServer::dataLock_ (the sort of the list)
//
// Taken alone: CTolviDoc::queueLock_, CTolviDoc::probeLock_ (the clock's), the lock of
// the waiter in CUnitScheduler::RunUnit, CUnitScheduler::lock_ against the document's locks
// (the scheduler never calls the document while it holds its lock), the GOF folder's lock
// (zentavel_server.cpp), and in the window code CUiBridge::lock_ and the lock of each unit
// of the window (StartWindowUnit, ui_bridge.cpp).
//
// Where the class that declares a lock may name the other (its own, or a friend's), the
// declaration says so with ACQUIRED_BEFORE or ACQUIRED_AFTER (platform/thread_annotations.h),
// which clang checks with -Wthread-safety-beta in CI's clang build (scripts/fuzz.sh).
#pragma once
