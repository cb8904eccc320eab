// IGamePing, the one interface of the game query server's classes, and CGamePing, the
// body that every class shares: the call's contract, its results, and IDispatch answered
// from the type library's description (gamequery/type_library.h).
//
// The agent includes this header for IGamePing and its IID and calls the interface by
// slot: 0-2 IUnknown, 3-6 IDispatch, 7 GetPingString. The order never changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/com/com.h"
#include "platform/com/com_server.h"
#include "platform/com/dispatch.h"

class CKeyValueList;
class CUdpSocket;

// The type library GQPROBELib, version 1.0, and the dual interface IGamePing. Fixed once:
// registrations, the agent and every build use these values.
inline constexpr GUID LIBID_GQPROBELib = {
    0xE9DBE941, 0x5C4B, 0x40D8, {0xA8, 0x8D, 0xF9, 0xA0, 0x2A, 0x00, 0x37, 0xEC}};
inline constexpr IID IID_IGamePing = {
    0xF75C5997, 0x745B, 0x4023, {0xB0, 0x84, 0x6F, 0x96, 0x80, 0x56, 0x2F, 0x21}};

// The DISPID of GetPingString.
inline constexpr DISPID DISPID_GetPingString = 1;

struct IGamePing : IDispatch {
  static constexpr IID kIid = IID_IGamePing;
  using ComBase = IDispatch;

  // Asks the game server at dwAddr (IPv4, socket byte order; 0 means 127.0.0.1), query
  // port wPort (host byte order), for its status and writes the answer as a ping string
  // (shared/key_value_list.h) into pPingBuffer.
  //   dwFlags     not used
  //   nRetries    request attempts, read only by the classes whose protocol says so
  //   pPingBuffer the caller's buffer; *pdwSize bytes of room
  //   pdwSize     in: the capacity; out: the bytes written, final NUL included, never more
  //               than the capacity
  //   LpdwTime    never written; may be null
  // Results: S_OK when an answer was written, *pdwSize then its size (a server that
  // answered with something unexpected may give the final NUL alone, size 1, and the
  // classes whose protocol says so nothing at all, size 0); a failure
  // (E_FAIL: no socket, or no usable reply; kPingPortClosed: the host answered that nothing
  // listens on the query port; E_NOTIMPL: the class's protocol is not built) always leaves
  // *pdwSize 0, so that no caller takes stale bytes for an answer; E_POINTER when
  // pPingBuffer or pdwSize is null (*pdwSize then 0 when it can be written). Never throws;
  // blocks while the exchanges run (about 3 s per request that gets no reply; a closed
  // port ends the call as soon as its host says so). Thread-safe: concurrent calls on one
  // object are independent.
  virtual HRESULT GetPingString(DWORD dwAddr, uint16_t wPort, DWORD dwFlags, int32_t nRetries,
                                uint8_t* pPingBuffer, DWORD* pdwSize, DWORD* LpdwTime) = 0;

 protected:
  ~IGamePing() = default;
};

// The failure of a call whose server's query port is closed: its host answered a request
// with an ICMP port unreachable (the Windows Sockets code of a refused connection,
// WSAECONNREFUSED, as an HRESULT). Nothing is written, as for every failure.
inline constexpr HRESULT kPingPortClosed = HRESULT_FROM_WIN32(10061);

// What one protocol's exchanges work with during one call. Everything lives on the
// calling thread's stack for the call's duration.
struct PingQuery {
  CUdpSocket& socket;   // open; 1500 ms per wait, 2 attempts per request
  uint32_t address;     // the server's address, 0 already replaced by 127.0.0.1
  uint16_t port;        // the query port, host byte order
  int32_t retries;      // the caller's nRetries
  CKeyValueList& list;  // the answer, over the caller's buffer
  // Set by a protocol whose answer to an unusable reply is no answer at all: the call
  // then succeeds with size 0, not even the final NUL written.
  bool emptyAnswer = false;
};

// One game query protocol: runs its exchanges and appends the answer's strings to
// query.list (the final NUL is the caller's). Returns S_OK when the answer stands (the
// caller then ends it and reports its size), or a failure HRESULT (the caller then
// reports size 0). Must not throw.
using PingProtocol = HRESULT (*)(PingQuery& query);

// The body of every class: IGamePing with the common call pattern, and IDispatch. A class
// names its protocol, or none while the protocol is not built (GetPingString then answers
// E_NOTIMPL). Objects keep nothing between calls.
class CGamePing : public IGamePing {
 public:
  using ComInterfaces = ComInterfaceList<IGamePing>;

  // The common pattern: checks the pointers, opens a query socket (E_FAIL when it cannot
  // be opened), lays the list over the caller's buffer, runs the protocol, writes the
  // final NUL and the size. See IGamePing for the results.
  HRESULT GetPingString(DWORD dwAddr, uint16_t wPort, DWORD dwFlags, int32_t nRetries,
                        uint8_t* pPingBuffer, DWORD* pdwSize, DWORD* LpdwTime) override;

  // IDispatch from the type library's description: no type information objects (count 0,
  // GetTypeInfo E_NOTIMPL); names without regard to letter case; GetPingString by DISPID 1
  // with its seven arguments, positional or named by their DISPIDs (the parameters'
  // positions, 0-6). A failure HRESULT of the method comes back as DISP_E_EXCEPTION with
  // the HRESULT in the exception's scode.
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT count, LCID locale,
                        DISPID* ids) override;
  HRESULT Invoke(DISPID member, REFIID reserved, LCID locale, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

 protected:
  explicit CGamePing(PingProtocol protocol) : protocol_(protocol) {}
  ~CGamePing() = default;

 private:
  const PingProtocol protocol_;  // null: not built
};

// 127.0.0.1 in socket byte order, the address that dwAddr 0 stands for.
inline constexpr uint32_t kPingLoopbackAddress = 0x0100007F;

struct UdpDatagram;

// Whether a datagram from the server is the reply an exchange waits for; context is the
// caller's.
using ReplyFilter = bool (*)(const UdpDatagram& reply, const void* context);

// Requests sent again, in one exchange, for replies that the filter refused.
inline constexpr int kPingMaxResends = 4;

// One request and its reply: sends the request to the query's server and waits for a
// reply from the server's address (CUdpSocket::SendAndWait: the queue flushed, up to 2
// sends, 1500 ms each). A reply that accept refuses (another kind of datagram, a late
// copy of an earlier answer) makes the request go out again, at most kPingMaxResends
// times and never once the attempts' time (2 x 1500 ms) has passed since the first send,
// so that a server that floods the socket cannot hold the call.
// 1 with the accepted reply in *reply; 0 when none came (*reply then holds the last
// datagram, if any). accept may be null (any reply).
int ExchangeReply(PingQuery& query, const void* request, size_t length, ReplyFilter accept,
                  const void* context, UdpDatagram* reply);

// Names the servers send are compared without regard to ASCII letter case.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Calls pair(name, value), both std::string_view into text, for each pair of a
// "\name\value\name\value" text, in order. One leading backslash is passed over; every
// further backslash separates, so an empty value keeps its place ("\a\\b\2" is a = "" and
// b = 2); a missing last value is empty; pairs with an empty name are passed over.
template <class Pair>
void ForEachBackslashPair(std::string_view text, Pair&& pair) {
  size_t p = !text.empty() && text[0] == '\\' ? 1 : 0;
  while (p < text.size()) {
    const size_t nameEnd = std::min(text.find('\\', p), text.size());
    const std::string_view name = text.substr(p, nameEnd - p);
    std::string_view value;
    p = text.size();
    if (nameEnd < text.size()) {
      const size_t valueEnd = std::min(text.find('\\', nameEnd + 1), text.size());
      value = text.substr(nameEnd + 1, valueEnd - nameEnd - 1);
      p = valueEnd < text.size() ? valueEnd + 1 : text.size();
    }
    if (!name.empty()) pair(name, value);
  }
}

// Appends one field of a player row: the text, or a single blank for an empty one, which
// readers would take for the end of the answer. 1, or 0 as CKeyValueList::PutString.
int PutPlayerField(CKeyValueList& list, const char* text);

// Appends the number in decimal as PutPlayerField does.
int PutPlayerNumber(CKeyValueList& list, int64_t value);
