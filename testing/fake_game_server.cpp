#include "testing/fake_game_server.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "platform/socket_address.h"

namespace {

using Clock = std::chrono::steady_clock;

// Largest UDP payload: every datagram is recorded whole.
constexpr size_t kMaxDatagram = 65536;

// A datagram socket bound to address and port; -1 on failure. *bound gets the port.
int BindSocket(uint32_t address, uint16_t port, uint16_t* bound) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa = MakeSocketAddress(address, port);
  socklen_t length = sizeof sa;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
    close(fd);
    return -1;
  }
  *bound = ntohs(sa.sin_port);
  return fd;
}

int SendDatagram(int fd, uint32_t address, uint16_t port, const FakeGameServer::Bytes& data) {
  if (fd < 0) return 0;
  const sockaddr_in sa = MakeSocketAddress(address, port);
  ssize_t sent;
  do {
    sent = sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                  sizeof sa);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 && static_cast<size_t>(sent) == data.size() ? 1 : 0;
}

bool StartsWith(const FakeGameServer::Bytes& data, const FakeGameServer::Bytes& prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

}  // namespace

FakeGameServer::Rule FakeGameServer::Exact(Bytes request, std::vector<Reply> replies) {
  return Matching([request = std::move(request)](const Bytes& data) { return data == request; },
                  std::move(replies));
}

FakeGameServer::Rule FakeGameServer::Prefix(Bytes prefix, std::vector<Reply> replies) {
  return Matching([prefix = std::move(prefix)](const Bytes& data) { return StartsWith(data, prefix); },
                  std::move(replies));
}

FakeGameServer::Rule FakeGameServer::Matching(Predicate match, std::vector<Reply> replies) {
  return Rule{std::move(match), std::move(replies), nullptr};
}

FakeGameServer::Rule FakeGameServer::Answering(Predicate match, Responder respond) {
  return Rule{std::move(match), {}, std::move(respond)};
}

FakeGameServer::~FakeGameServer() { Stop(); }

int FakeGameServer::Start(uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ || thread_.joinable()) return 0;
  int fds[3] = {-1, -1, -1};
  uint16_t bound[3] = {0, 0, 0};
  fds[0] = BindSocket(kLoopback, port, &bound[0]);
  fds[1] = BindSocket(kLoopback, 0, &bound[1]);
  fds[2] = BindSocket(kOtherLoopback, 0, &bound[2]);  // optional
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto closeAll = [&] {
    for (const int fd : {fds[0], fds[1], fds[2], wake}) {
      if (fd >= 0) close(fd);
    }
  };
  if (fds[0] < 0 || fds[1] < 0 || wake < 0) {
    closeAll();
    return 0;
  }
  std::copy(std::begin(fds), std::end(fds), sockets_);
  std::copy(std::begin(bound), std::end(bound), ports_);
  wakeFd_ = wake;
  running_ = true;
  try {
    thread_ = std::thread(&FakeGameServer::Run, this);
  } catch (const std::system_error&) {
    running_ = false;
    closeAll();
    std::fill(std::begin(sockets_), std::end(sockets_), -1);
    std::fill(std::begin(ports_), std::end(ports_), 0);
    wakeFd_ = -1;
    return 0;
  }
  return 1;
}

void FakeGameServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
  }
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (int& fd : sockets_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  close(wakeFd_);
  wakeFd_ = -1;
  pending_.clear();
}

void FakeGameServer::AddRule(Rule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> due(rule.replies.size(), 0);
  rules_.push_back(RuleState{std::move(rule), std::move(due)});
}

uint16_t FakeGameServer::Port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ports_[static_cast<int>(From::kServer)];
}

uint16_t FakeGameServer::OtherPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ports_[static_cast<int>(From::kOtherPort)];
}

uint16_t FakeGameServer::OtherAddressPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ports_[static_cast<int>(From::kOtherAddress)];
}

uint32_t FakeGameServer::OtherAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sockets_[static_cast<int>(From::kOtherAddress)] >= 0 ? kOtherLoopback : 0;
}

int FakeGameServer::SendTo(uint16_t port, const Bytes& data, From from) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return 0;
  if (!SendDatagram(SocketOf(from), kLoopback, port, data)) return 0;
  ++sent_;
  changed_.notify_all();
  return 1;
}

std::vector<FakeGameServer::Received> FakeGameServer::GetReceived() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

size_t FakeGameServer::ReceivedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_.size();
}

size_t FakeGameServer::SentCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

bool FakeGameServer::WaitForReceived(size_t count, Milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

bool FakeGameServer::WaitForSent(size_t count, Milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sent_ >= count; });
}

int FakeGameServer::SocketOf(From from) const { return sockets_[static_cast<int>(from)]; }

void FakeGameServer::Run() {
  for (;;) {
    pollfd watched[4];
    int timeout;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) return;
      timeout = SendDue();
      for (int i = 0; i < 3; ++i) watched[i] = pollfd{sockets_[i], POLLIN, 0};  // -1 is skipped
      watched[3] = pollfd{wakeFd_, POLLIN, 0};
    }
    if (poll(watched, 4, timeout) < 0 && errno != EINTR) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || watched[3].revents != 0) return;
    for (int i = 0; i < 3; ++i) {
      if (watched[i].revents != 0) ReceiveOne(watched[i].fd, static_cast<From>(i));
    }
  }
}

void FakeGameServer::ReceiveOne(int fd, From at) {
  Bytes data(kMaxDatagram);
  sockaddr_in from;
  socklen_t fromLength = sizeof from;
  const ssize_t received = recvfrom(fd, data.data(), data.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (received < 0) return;
  data.resize(static_cast<size_t>(received));
  const Clock::time_point now = Clock::now();
  Received record{data, SocketAddressValue(from), ntohs(from.sin_port), at, false, now};

  if (at == From::kServer) {
    for (RuleState& state : rules_) {
      if (!state.rule.match || !state.rule.match(data)) continue;
      record.matched = true;
      std::vector<Reply> replies = state.rule.respond ? state.rule.respond(data) : state.rule.replies;
      for (size_t i = 0; i < replies.size(); ++i) {
        const Reply& reply = replies[i];
        // Drops count per reply of a fixed table; computed replies are never dropped.
        if (!state.rule.respond && ++state.due[i] <= reply.drops) continue;
        for (int copy = 0; copy <= std::max(reply.duplicates, 0); ++copy) {
          pending_.push_back(Pending{now + reply.delay + copy * reply.duplicateGap, reply.from,
                                     record.address, record.port, reply.data});
        }
      }
      break;
    }
    // Equal due times keep their order: the first reply goes first.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Pending& a, const Pending& b) { return a.due < b.due; });
  }
  received_.push_back(std::move(record));
  changed_.notify_all();
}

int FakeGameServer::SendDue() {
  const Clock::time_point now = Clock::now();
  size_t sentNow = 0;
  while (sentNow < pending_.size() && pending_[sentNow].due <= now) {
    const Pending& reply = pending_[sentNow];
    if (SendDatagram(SocketOf(reply.from), reply.address, reply.port, reply.data)) ++sent_;
    ++sentNow;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sentNow));
  if (sentNow > 0) changed_.notify_all();
  if (pending_.empty()) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(pending_.front().due - now).count();
  return static_cast<int>(std::max<long long>(wait, 0));
}
