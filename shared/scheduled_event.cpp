#include "shared/scheduled_event.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <vector>

#include "platform/file_write.h"
#include "platform/system_time.h"
#include "shared/mapped_file.h"

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;  // FILETIME counts 100-ns intervals
constexpr uint64_t kTicksPerDay = kTicksPerSecond * 86400;
constexpr size_t kSystemTimeSize = 16;
constexpr size_t kNameMax = kEventNameSize - 1;

// The weekly stepping looks at no more than the seven days of one week: a day that is
// not among them is never included.
constexpr int kDaysInWeek = 7;

// Fixed-width little-endian fields written through PutBytes, so a record never grows
// the buffer that receives it.
int PutU32Field(CMessageBuffer& out, uint32_t value) {
  uint8_t raw[4];
  CMessageBuffer(raw, sizeof raw).PutU32(value);
  return out.PutBytes(raw, sizeof raw);
}

int PutU8Field(CMessageBuffer& out, uint8_t value) { return out.PutBytes(&value, 1); }

int PutSystemTimeField(CMessageBuffer& out, const SYSTEMTIME& st) {
  uint8_t raw[kSystemTimeSize];
  CMessageBuffer fields(raw, sizeof raw);
  for (const uint16_t v : {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute,
                           st.wSecond, st.wMilliseconds}) {
    fields.PutU16(v);
  }
  return out.PutBytes(raw, sizeof raw);
}

// The text's first length characters and a NUL.
int PutTextField(CMessageBuffer& out, const char* text, size_t length) {
  static const char kNul = '\0';
  // The text and its NUL go in whole or not at all: a text without its NUL would run
  // into whatever the reader finds after it.
  if (length + 1 > out.GetRoom()) return out.PutBytes(text, length + 1);  // fails, sets the error
  return out.PutBytes(text, length) && out.PutBytes(&kNul, 1);
}

SYSTEMTIME GetSystemTimeField(CMessageBuffer& in) {
  SYSTEMTIME st{};
  uint8_t raw[kSystemTimeSize];
  if (!in.GetBytes(raw, sizeof raw)) return st;
  CMessageBuffer fields(raw, sizeof raw);
  st.wYear = fields.GetU16();
  st.wMonth = fields.GetU16();
  st.wDayOfWeek = fields.GetU16();
  st.wDay = fields.GetU16();
  st.wHour = fields.GetU16();
  st.wMinute = fields.GetU16();
  st.wSecond = fields.GetU16();
  st.wMilliseconds = fields.GetU16();
  return st;
}

// The NUL-terminated text at the cursor, the cursor moved past its NUL. False when no
// NUL lies before the end of the block (cursor at the end, error set).
bool GetTextField(CMessageBuffer& in, std::string* text) {
  const size_t room = in.GetRoom();
  const uint8_t* const start = in.GetCursor();
  const void* const nul = room > 0 ? std::memchr(start, 0, room) : nullptr;
  if (nul == nullptr) {
    in.SetCursor(in.GetCapacity());
    in.GetU8();  // nothing is left: fails and sets the error
    return false;
  }
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
  text->assign(reinterpret_cast<const char*>(start), length);
  in.SetCursor(in.GetUsed() + length + 1);
  return true;
}

bool ToFileTime(const SYSTEMTIME& st, uint64_t* ticks) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  *ticks = FileTimeToU64(ft);
  return true;
}

bool IsValidTime(const SYSTEMTIME& st) {
  uint64_t ignored;
  return ToFileTime(st, &ignored);
}

}  // namespace

// CScheduledEvent ----------------------------------------------------------------------------

CScheduledEvent::CScheduledEvent() { name[0] = '\0'; }

CScheduledEvent::CScheduledEvent(const CScheduledEvent& other) { Assign(other); }

CScheduledEvent& CScheduledEvent::operator=(const CScheduledEvent& other) {
  Assign(other);
  return *this;
}

void CScheduledEvent::Assign(const CScheduledEvent& other) {
  if (&other == this) return;
  id = other.id;
  std::memcpy(name, other.name, sizeof name);
  type = other.type;
  interval = other.interval;
  weekdayMask = other.weekdayMask;
  start = other.start;
  next = other.next;
  hasEnd = other.hasEnd;
  end = other.end;
  script_ = other.script_;
  active_ = other.active_;
}

void CScheduledEvent::SetName(const char* text) {
  const size_t length = text != nullptr ? strnlen(text, kNameMax) : 0;
  if (length > 0) std::memmove(name, text, length);
  name[length] = '\0';
}

void CScheduledEvent::SetScript(const char* text) {
  if (text == nullptr) {
    script_.reset();
  } else {
    script_.emplace(text);
  }
}

char* CScheduledEvent::GetScript(char* buffer, size_t size) const {
  if (size == 0) return buffer;
  const size_t length = script_ ? std::min(script_->size(), size - 1) : 0;
  if (length > 0) std::memcpy(buffer, script_->data(), length);
  buffer[length] = '\0';
  return buffer;
}

int CScheduledEvent::IsSchedulable() const {
  if (!IsValidTime(start)) return 0;
  if (hasEnd != 0 && !IsValidTime(end)) return 0;
  if ((type == RecurDaily || type == RecurWeekly) && interval == 0) return 0;
  if (type == RecurWeekly && (weekdayMask & kWeekdayMaskAll) == 0) return 0;
  return 1;
}

int CScheduledEvent::AddDays(uint64_t days) {
  uint64_t ticks;
  FILETIME moved;
  SYSTEMTIME result;
  if (!ToFileTime(next, &ticks) || days > (UINT64_MAX - ticks) / kTicksPerDay) {
    active_ = false;
    return 0;
  }
  moved = U64ToFileTime(ticks + days * kTicksPerDay);
  if (!FileTimeToSystemTime(&moved, &result)) {  // past the last representable year
    active_ = false;
    return 0;
  }
  next = result;
  if (hasEnd != 0 && CompareSystemTimes(next, end) > 0) active_ = false;
  return 1;
}

bool CScheduledEvent::IsDayIncluded() const {
  uint64_t ticks;
  if (!ToFileTime(next, &ticks)) return false;
  const auto day = static_cast<unsigned>((ticks / kTicksPerDay + 1) % 7);  // 1601-01-01: Monday
  switch (type) {
    case RecurWeekdays:
      return day >= 1 && day <= 5;
    case RecurWeekends:
      return day == 0 || day == 6;
    case RecurWeekly:
      return ((weekdayMask >> day) & 1) != 0;
    default:
      return false;
  }
}

void CScheduledEvent::Advance() {
  switch (type) {
    case RecurDaily:
      if (interval == 0) {
        active_ = false;
        return;
      }
      AddDays(interval);
      return;
    case RecurWeekdays:
    case RecurWeekends:
    case RecurWeekly: {
      if (type == RecurWeekly && interval == 0) {
        active_ = false;
        return;
      }
      const SYSTEMTIME from = next;
      bool passedSunday = false;
      bool found = false;
      // The end test of AddDays may end the event on the way; the stepping still goes on
      // to the next included day, as the occurrence itself is what passed the end.
      for (int step = 0; step < kDaysInWeek && !found; ++step) {
        if (!AddDays(1)) {
          next = from;
          return;
        }
        if (next.wDayOfWeek == 0) passedSunday = true;
        found = IsDayIncluded();
      }
      if (!found) {  // no day of any week is included: there is no next occurrence
        next = from;
        active_ = false;
        return;
      }
      // Weeks begin on Sunday: crossing into a new week skips the weeks in between.
      if (type == RecurWeekly && passedSunday && interval > 1 &&
          !AddDays(static_cast<uint64_t>(interval) * kDaysInWeek - kDaysInWeek)) {
        next = from;
      }
      return;
    }
    default:
      active_ = false;
      return;
  }
}

void CScheduledEvent::AdvanceUntil(const SYSTEMTIME& time) {
  while (active_ && CompareSystemTimes(next, time) <= 0) {
    const SYSTEMTIME before = next;
    Advance();
    // Advance moves next on by at least a day or ends the event; guard the loop anyway.
    if (CompareSystemTimes(next, before) <= 0) active_ = false;
  }
}

// Free helpers --------------------------------------------------------------------------------

int CompareSystemTimes(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  // Field by field from the year down gives the order of their FILETIMEs for every valid
  // time, and still a total order for records whose fields are out of range.
  const uint16_t left[] = {a.wYear,   a.wMonth,  a.wDay,         a.wHour,
                           a.wMinute, a.wSecond, a.wMilliseconds};
  const uint16_t right[] = {b.wYear,   b.wMonth,  b.wDay,         b.wHour,
                            b.wMinute, b.wSecond, b.wMilliseconds};
  for (size_t i = 0; i < std::size(left); ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

int64_t SecondsBetween(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  uint64_t ta;
  uint64_t tb;
  if (!ToFileTime(a, &ta) || !ToFileTime(b, &tb)) return 0;
  // Both lie below 2^63, so the difference fits; division truncates toward zero.
  return (static_cast<int64_t>(ta) - static_cast<int64_t>(tb)) /
         static_cast<int64_t>(kTicksPerSecond);
}

SYSTEMTIME GetLocalMidnight() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  now.wHour = 0;
  now.wMinute = 0;
  now.wSecond = 0;
  now.wMilliseconds = 0;
  return now;
}

int WriteEventRecord(CMessageBuffer& out, const CScheduledEvent& event, bool withoutScript) {
  if (!PutU32Field(out, event.id)) return 0;
  if (!PutTextField(out, event.name, strnlen(event.name, kNameMax))) return 0;
  if (!PutU8Field(out, static_cast<uint8_t>(event.type))) return 0;
  if (!PutU32Field(out, event.interval)) return 0;
  if (!PutU32Field(out, event.weekdayMask)) return 0;
  if (!PutSystemTimeField(out, event.start)) return 0;
  if (!PutSystemTimeField(out, event.next)) return 0;
  if (!PutU32Field(out, event.hasEnd)) return 0;
  if (!PutSystemTimeField(out, event.end)) return 0;
  if (!PutU32Field(out, event.IsActive() ? 1 : 0)) return 0;
  if (withoutScript) return 1;
  const char* const script = event.GetScriptText();
  return PutTextField(out, script != nullptr ? script : "",
                      script != nullptr ? std::strlen(script) : 0);
}

namespace {

enum class RecordRead { kWhole, kCut };

// Reads one record into *event; on kCut *event is partly filled and must be dropped.
RecordRead DecodeEventRecord(CMessageBuffer& in, CScheduledEvent* event, bool withoutScript) {
  std::string text;
  event->id = in.GetU32();
  if (in.HasError() || !GetTextField(in, &text)) return RecordRead::kCut;
  event->SetName(text.c_str());
  event->type = in.GetU8();
  event->interval = in.GetU32();
  event->weekdayMask = in.GetU32();
  event->start = GetSystemTimeField(in);
  event->next = GetSystemTimeField(in);
  event->hasEnd = in.GetU32();
  event->end = GetSystemTimeField(in);
  event->SetActive(in.GetU32() != 0);
  if (in.HasError()) {
    in.SetCursor(in.GetCapacity());
    return RecordRead::kCut;
  }
  if (withoutScript) {
    event->SetScript(nullptr);
    return RecordRead::kWhole;
  }
  if (!GetTextField(in, &text)) return RecordRead::kCut;
  event->SetScript(text.c_str());
  return RecordRead::kWhole;
}

}  // namespace

int ReadEventRecord(CMessageBuffer& in, CScheduledEvent* event, bool withoutScript) {
  // A reader that already failed cannot tell where its record begins.
  if (in.HasError()) return 0;
  CScheduledEvent read;
  if (DecodeEventRecord(in, &read, withoutScript) != RecordRead::kWhole) return 0;
  if (!read.IsSchedulable()) return 0;
  *event = read;
  return 1;
}

// CScheduleList ----------------------------------------------------------------------------

int CScheduleList::Parse(const uint8_t* bytes, size_t size, bool withoutScripts) {
  RemoveAll();
  if (bytes == nullptr || size == 0) return 0;
  CMessageBuffer in(const_cast<uint8_t*>(bytes), size);  // only read
  const uint32_t count = in.GetU32();
  if (in.HasError()) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    CScheduledEvent event;
    if (DecodeEventRecord(in, &event, withoutScripts) != RecordRead::kWhole) return 0;
    if (!event.IsSchedulable()) event.SetActive(false);  // no occurrence to step to
    if (!Append(event)) return 0;
  }
  return 1;
}

int CScheduleList::Serialize(uint8_t* memory, size_t* size, bool withoutScripts) const {
  CMessageBuffer out(memory, *size);
  uint8_t raw[4];
  CMessageBuffer(raw, sizeof raw).PutU32(static_cast<uint32_t>(events_.size()));
  if (!out.PutBytes(raw, sizeof raw)) {
    *size = 0;
    return 0;
  }
  for (const CScheduledEvent& event : events_) {
    const size_t whole = out.GetUsed();
    if (!WriteEventRecord(out, event, withoutScripts)) {
      *size = whole;  // the fields of the record that did not fit are not counted
      return 0;
    }
  }
  *size = out.GetUsed();
  return 1;
}

int CScheduleList::Find(CScheduledEvent* event) const {
  for (const CScheduledEvent& stored : events_) {
    if (stored.id == event->id) {
      *event = stored;
      return 1;
    }
  }
  return 0;
}

int CScheduleList::Load(const char* path, bool* damaged) {
  if (damaged != nullptr) *damaged = false;
  RemoveAll();
  if (path == nullptr) return 0;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return 1;  // no schedule yet
  // An empty file cannot be mapped, and holds no schedule either.
  if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, error) == 0 &&
      !error) {
    return 1;
  }
  CMappedFile file;
  if (!file.Open(path)) return 0;
  if (Parse(file.View(), file.Size(), false)) return 1;
  if (damaged != nullptr) *damaged = true;
  return 0;
}

int CScheduleList::Save(const char* path) const {
  std::vector<uint8_t> area(kScheduleFileMax);
  size_t used = area.size();
  if (!Serialize(area.data(), &used, false)) return 0;

  // The file holds either the old schedule or the whole new one, whatever happens.
  return WriteFileAtomically(path, area.data(), used);
}

uint32_t CScheduleList::NextId() const {
  uint32_t highest = 0;
  for (const CScheduledEvent& event : events_) highest = std::max(highest, event.id);
  if (highest < kNewEventId - 1) return highest + 1;

  // The ids have run up to the end of their range: take the lowest free one.
  std::vector<uint32_t> ids;
  ids.reserve(events_.size());
  for (const CScheduledEvent& event : events_) ids.push_back(event.id);
  std::sort(ids.begin(), ids.end());
  uint32_t candidate = 1;
  for (const uint32_t id : ids) {
    if (id > candidate) break;
    if (id == candidate) ++candidate;
  }
  return candidate;  // fewer events than ids, so one below kNewEventId is free
}

int CScheduleList::AddOrModify(const CScheduledEvent& event) {
  if (!event.IsSchedulable()) return 0;
  CScheduledEvent stored(event);
  stored.SetActive(true);
  stored.ResetNextToStart();
  stored.AdvanceUntil(GetLocalMidnight());
  if (event.id == kNewEventId) {
    stored.id = NextId();
    return Append(stored);
  }
  for (CScheduledEvent& existing : events_) {
    if (existing.id == event.id) {
      existing = stored;
      return 1;
    }
  }
  return 0;
}

int CScheduleList::Delete(uint32_t id) {
  events_.remove_if([id](const CScheduledEvent& event) { return event.id == id; });
  return 1;
}

int CScheduleList::Append(const CScheduledEvent& event) {
  try {
    events_.push_back(event);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

// EscapeQuotes ---------------------------------------------------------------------------------

int EscapeQuotes(const char* text, char* destination, size_t size) {
  if (size == 0) return 0;
  size_t n = 0;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    const bool escaped = *p == '"' || *p == '\\';
    if (n + (escaped ? 2 : 1) >= size) {
      destination[0] = '\0';
      return 0;
    }
    if (escaped) destination[n++] = '\\';
    destination[n++] = *p;
  }
  destination[n] = '\0';
  return 1;
}
