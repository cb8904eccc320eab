// CSessionPlaces: who gets a place, in which order, and that a place is never given twice.

#include "agent/session_places.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_log.h"
#include "agent/console_user.h"
#include "shared/tcp_socket.h"

namespace {

PlaceTicket Logon(uint64_t id, uint32_t rights, const char* name = "user") {
  PlaceTicket ticket;
  ticket.id = id;
  ticket.order = id;
  ticket.logon = true;
  ticket.name = name;
  ticket.rights = rights;
  return ticket;
}

PlaceTicket Plain(uint64_t id) {
  PlaceTicket ticket;
  ticket.id = id;
  ticket.order = id;
  return ticket;
}

class SessionPlaces : public ::testing::Test {
 protected:
  // Seats ticket on place as its thread would.
  void SeatOn(size_t place, const PlaceTicket& ticket) {
    places_.Seat(place, ticket.name.c_str(), ticket.rights, ticket.order, &users_[place],
                 &sockets_[place]);
  }
  // The ticket that place's thread takes next; false when none comes within a long bound.
  bool TakeNow(size_t place, PlaceTicket* ticket) {
    std::atomic<bool> taken{false};
    std::thread taker([&] { taken = places_.Next(place, ticket); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!taken && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (!taken) places_.Close();  // ends the wait; nothing was there
    taker.join();
    if (!taken) places_.Open();
    return taken;
  }

  CAgentLog log_;
  CSessionPlaces places_{2, log_};
  CConsoleUser users_[2];
  CTcpSocket sockets_[2];
};

TEST_F(SessionPlaces, LogonsComeBeforeOtherRequestsEachInArrivalOrder) {
  places_.Offer(Plain(1));
  places_.Offer(Logon(2, 1));
  places_.Offer(Plain(3));
  places_.Offer(Logon(4, 1));
  std::vector<uint64_t> order;
  for (int i = 0; i < 4; ++i) {
    PlaceTicket ticket;
    ASSERT_TRUE(TakeNow(0, &ticket));
    order.push_back(ticket.id);
    places_.Leave(0);
  }
  EXPECT_EQ(order, (std::vector<uint64_t>{2, 4, 1, 3}));
}

// Every place seated: a logon takes the place of the session of fewest rights among those
// whose rights are a strict part of its own; that place is reserved for it, and no other
// ticket, not even one offered first, takes it.
TEST_F(SessionPlaces, AGivenWayPlaceGoesToTheLogonItWasGivenFor) {
  PlaceTicket ticket;
  places_.Offer(Logon(1, 0x3, "two"));
  ASSERT_TRUE(TakeNow(0, &ticket));
  SeatOn(0, ticket);
  places_.Offer(Logon(2, 0x1, "one"));
  ASSERT_TRUE(TakeNow(1, &ticket));
  SeatOn(1, ticket);

  places_.Offer(Logon(3, 0x1, "same"));  // equal rights push out nobody: it waits
  EXPECT_EQ(places_.CountWaiting(), 1u);
  places_.Offer(Logon(4, 0x7, "admin"));
  EXPECT_EQ(places_.CountWaiting(), 2u);
  EXPECT_NE(log_.GetText().find("'one' logged off to make room for another console."),
            std::string::npos)
      << log_.GetText();

  // The session of "one" ends; its place is the admin's, not the older waiting logon's.
  places_.Leave(1);
  ASSERT_TRUE(TakeNow(1, &ticket));
  EXPECT_EQ(ticket.id, 4u);
  SeatOn(1, ticket);
  EXPECT_EQ(places_.CountSeated(), 2u);
  EXPECT_EQ(places_.CountWaiting(), 1u);
}

TEST_F(SessionPlaces, AWithdrawnTicketLeavesTheQueueAndItsReservation) {
  PlaceTicket ticket;
  places_.Offer(Logon(1, 0x1));
  ASSERT_TRUE(TakeNow(0, &ticket));
  SeatOn(0, ticket);
  places_.Offer(Logon(2, 0x1));
  ASSERT_TRUE(TakeNow(1, &ticket));
  SeatOn(1, ticket);
  places_.Offer(Logon(3, 0x1));  // waits
  places_.Offer(Logon(4, 0x3));  // reserves a place
  EXPECT_EQ(places_.CountWaiting(), 2u);
  places_.Withdraw(3);
  places_.Withdraw(4);
  EXPECT_EQ(places_.CountWaiting(), 0u);
  // The session that gave way ends all the same; its place is free again.
  places_.Leave(0);
  places_.Offer(Plain(5));
  ASSERT_TRUE(TakeNow(0, &ticket));
  EXPECT_EQ(ticket.id, 5u);
}

// Threads of every place take tickets, seat them and leave, while logons of more rights
// keep pushing sessions out: at no instant are more sessions seated than places.
TEST_F(SessionPlaces, NeverMoreSessionsThanPlacesThroughHandOvers) {
  std::atomic<size_t> most{0};
  std::vector<std::thread> threads;
  for (size_t place = 0; place < 2; ++place) {
    threads.emplace_back([&, place] {
      PlaceTicket ticket;
      while (places_.Next(place, &ticket)) {
        SeatOn(place, ticket);
        const size_t seated = places_.CountSeated();
        size_t seen = most.load();
        while (seated > seen && !most.compare_exchange_weak(seen, seated)) {
        }
        std::this_thread::yield();
        places_.Leave(place);
      }
    });
  }
  for (uint64_t id = 1; id <= 2000; ++id) places_.Offer(Logon(id, id % 3 == 0 ? 0x7 : 0x1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (places_.CountWaiting() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(places_.CountWaiting(), 0u);
  places_.Close();
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most.load(), 2u);
}

}  // namespace
