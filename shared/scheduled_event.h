// Scheduled events: a named script that the agent runs at a time and then again by a
// recurrence rule, its next-occurrence arithmetic, the one record in which events are
// stored in schedule.bin and carried by the schedule requests, and the list that holds
// them. The console shows, edits and sends events with this code; the agent stores and
// runs them.
//
// Times are local wall-clock times held as SYSTEMTIME. Arithmetic goes through the
// FILETIME scale without any time-zone conversion, so a day is always 24 hours of
// wall-clock time and the time of day of an occurrence never changes.
//
// Event record, fields back to back, integers little-endian:
//
//   u32       id
//   text      name and its NUL (a reader keeps at most 255 characters)
//   u8        type, the low byte of the RecurrenceType
//   u32       interval
//   u32       weekday mask (bit 0 Sunday .. bit 6 Saturday)
//   16 bytes  start    a SYSTEMTIME: eight u16 (year, month, day of week, day, hour,
//                      minute, second, milliseconds)
//   16 bytes  next     a SYSTEMTIME
//   u32       has end
//   16 bytes  end      a SYSTEMTIME
//   u32       active
//   text      script and its NUL: only in the form with scripts; none writes ""
//
// A schedule (schedule.bin with scripts; the ReqListSchedule payload without scripts):
// u32 count, then count event records.
//
// Nothing here locks: the agent guards its schedule with its schedule lock, the console
// uses its lists on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "platform/win_types.h"
#include "shared/message_buffer.h"

enum RecurrenceType : uint32_t {
  RecurOnce = 0,      // no further occurrence (as every value other than 1 to 4)
  RecurDaily = 1,     // every interval days
  RecurWeekdays = 2,  // the next Monday to Friday
  RecurWeekends = 3,  // the next Saturday or Sunday
  RecurWeekly = 4,    // the next day of the weekday mask, every interval weeks
};

inline constexpr uint32_t kNewEventId = 0xFFFFFFFF;  // a save request's id for a new event
inline constexpr size_t kEventNameSize = 256;        // the name's buffer, NUL included
inline constexpr uint32_t kWeekdayMaskAll = 0x7F;    // bits 0 (Sunday) to 6 (Saturday)
inline constexpr size_t kScheduleFileMax = 64000;    // schedule.bin, and a listed schedule

class CScheduledEvent {
 public:
  // Empty name, type RecurOnce, interval 1, mask 0, id 0, all times zero, no end, no
  // script, inactive.
  CScheduledEvent();
  CScheduledEvent(const CScheduledEvent& other);             // Assign
  CScheduledEvent& operator=(const CScheduledEvent& other);  // Assign
  ~CScheduledEvent() = default;

  // Copies every member, the script as an own copy.
  void Assign(const CScheduledEvent& other);

  // Copies text (null counts as "") into name, cut to 255 characters.
  void SetName(const char* text);

  // Frees the old script and keeps a copy of text, or none when text is null.
  void SetScript(const char* text);
  // The script cut to size - 1 characters into buffer (size 0 writes nothing); "" when
  // there is none. Returns buffer.
  char* GetScript(char* buffer, size_t size) const;
  // The script, or null when there is none. Valid until the next SetScript or Assign.
  const char* GetScriptText() const { return script_ ? script_->c_str() : nullptr; }
  bool HasScript() const { return script_.has_value(); }

  void SetActive(bool active) { active_ = active; }
  bool IsActive() const { return active_; }

  // 1 when the stepping can reach a further occurrence and every time it needs is a real
  // date: start is valid, end is valid when has end is set, a daily or weekly event has
  // an interval of at least 1 and a weekly event at least one day (bits 0-6) in its mask.
  // An event that fails this is refused where it is saved or read (it would have no next
  // occurrence, or none that the arithmetic can compute).
  int IsSchedulable() const;

  // next = start.
  void ResetNextToStart() { next = start; }

  // Moves next to the following occurrence, or makes the event inactive: once events and
  // unknown types; an occurrence past the end (next then moves to it all the same); no
  // occurrence that can be reached or represented (next then stays). Never takes more
  // than 8 steps of the day arithmetic.
  void Advance();

  // While the event is active and next is not later than time: Advance. Every Advance
  // moves next at least one day on or ends the event, so this ends.
  void AdvanceUntil(const SYSTEMTIME& time);

  // next += days days (computed anew: day of week included). When has end is set and next
  // is now later than end, the event becomes inactive. 1 when next moved; 0 when next is
  // not a valid time or the result cannot be represented: next stays and the event
  // becomes inactive.
  int AddDays(uint64_t days);

  // Whether the day of the week of next (computed from its date) is one of the type's
  // days: weekdays Monday to Friday, weekends Saturday and Sunday, weekly the mask's bits.
  // False for other types and for a next that is not a valid date.
  bool IsDayIncluded() const;

  uint32_t id = 0;            // unique in one agent's schedule; kNewEventId asks for a new one
  char name[kEventNameSize];  // always NUL-terminated by SetName; at most 255 characters
  uint32_t type = RecurOnce;  // a RecurrenceType
  uint32_t interval = 1;      // days (RecurDaily) or weeks (RecurWeekly) between runs
  uint32_t weekdayMask = 0;   // RecurWeekly's days: bit 0 Sunday .. bit 6 Saturday
  SYSTEMTIME start{};         // the first occurrence
  SYSTEMTIME next{};          // the next occurrence
  uint32_t hasEnd = 0;        // not 0: no occurrence after end
  SYSTEMTIME end{};

 private:
  std::optional<std::string> script_;  // the event script; none is not the same as ""
  bool active_ = false;                // false once the event has no further occurrence
};

// -1, 0 or 1 as a is earlier than, equal to or later than b. The day-of-week field does
// not count (it is derived from the date).
int CompareSystemTimes(const SYSTEMTIME& a, const SYSTEMTIME& b);

// (a - b) in whole seconds, truncated toward zero. 0 when either is not a valid time.
int64_t SecondsBetween(const SYSTEMTIME& a, const SYSTEMTIME& b);

// Today's local date with hour, minute, second and milliseconds 0 (day of week set).
SYSTEMTIME GetLocalMidnight();

// Appends the event's record at out's cursor with PutBytes, so out never grows: 1 when
// the whole record fit; 0 as soon as a field does not fit (the fields before it stay
// written, out's error is set). The name is cut to 255 characters. withoutScript leaves
// the script text out.
int WriteEventRecord(CMessageBuffer& out, const CScheduledEvent& event, bool withoutScript);

// Reads one record at in's cursor into *event, never past in's block; 0 at once when in's
// error is already set (a failed read before leaves no place to begin). The active flag is
// taken from the record; the script becomes the record's text (with scripts) or none
// (without). 1 when the whole record was there and IsSchedulable(): the cursor is then
// after the record. 0 when the bytes end inside the record (a text without its NUL
// included): the cursor is then at the end of the block and in's error is set; or when
// the event is not schedulable: the cursor is after the record. *event is unchanged on 0.
int ReadEventRecord(CMessageBuffer& in, CScheduledEvent* event, bool withoutScript);

// The events of one schedule, in order, each an own copy.
class CScheduleList {
 public:
  using Events = std::list<CScheduledEvent>;

  CScheduleList() = default;
  virtual ~CScheduleList() = default;

  // The list owns copies of its events; an accidental copy of a whole schedule is a
  // fault, so it is not offered.
  CScheduleList(const CScheduleList&) = delete;
  CScheduleList& operator=(const CScheduleList&) = delete;

  // Empties the list, then reads a schedule from size bytes at bytes: the count, then
  // records, each appended as read. A whole record whose recurrence cannot be stepped
  // (see CScheduledEvent::IsSchedulable) is kept but inactive, so it stays visible and
  // can be deleted. 1 when all count records were whole; 0 when the bytes end before
  // (no count, or a record cut short): the list then holds the whole records before the
  // cut. Bytes after the last record are ignored.
  int Parse(const uint8_t* bytes, size_t size, bool withoutScripts);

  // Writes the count and every record in list order into *size bytes at memory, never
  // more. 1 when all fit, *size the bytes used; 0 as soon as a record does not fit,
  // *size then the bytes of the count and the whole records before it (0 when not even
  // the count fits).
  int Serialize(uint8_t* memory, size_t* size, bool withoutScripts) const;

  // Copies the first event with event->id into *event. 1, or 0 when there is none
  // (*event unchanged).
  int Find(CScheduledEvent* event) const;

  // Reads schedule.bin (with scripts) at path. A missing or empty file is an empty
  // schedule: 1. 0 when the file exists but cannot be read, or is cut short: the list
  // then holds the whole records before the cut, and *damaged (when given) tells the
  // second case (the file was read, and its bytes are at fault) from the first.
  int Load(const char* path, bool* damaged = nullptr);

  // Writes the list with scripts to path, whole, at most kScheduleFileMax bytes. The bytes
  // go to a file beside it first, which then replaces path, so a failed save leaves the
  // old file as it was. 1 when written; 0 when the list does not fit or writing failed.
  int Save(const char* path) const;

  // The highest id plus 1 (1 for an empty list). Should that reach kNewEventId, the
  // lowest id from 1 up that no event has.
  uint32_t NextId() const;

  // Saves an event as the agent's save request does. 0 when it is not schedulable.
  // Id kNewEventId: a copy gets NextId() and is appended. Any other id: 0 when no event
  // has it, else the copy replaces the first event with it. The stored copy becomes
  // active, next = start, then AdvanceUntil today's local midnight (so only occurrences
  // before today are skipped). 1 when stored.
  int AddOrModify(const CScheduledEvent& event);

  // Removes every event with the id; always 1.
  int Delete(uint32_t id);

  // Appends a copy. 1, or 0 when no memory was left (list unchanged).
  int Append(const CScheduledEvent& event);

  void RemoveAll() { events_.clear(); }
  size_t GetCount() const { return events_.size(); }

  // The events in order, to walk or to change in place.
  Events::iterator begin() { return events_.begin(); }
  Events::iterator end() { return events_.end(); }
  Events::const_iterator begin() const { return events_.begin(); }
  Events::const_iterator end() const { return events_.end(); }

 private:
  Events events_;
};

// Copies text for use between double quotes in an event script: a backslash goes before
// every backslash and every double quote, so the GOF lexer reads the string back as the
// very text (a Windows path keeps its backslashes). 1 with the copy and its NUL in
// destination; 0 when it does not fit in size bytes: destination is then "" (size > 0),
// since a cut copy could end inside an escape. size 2 * length + 1 always suffices.
int EscapeQuotes(const char* text, char* destination, size_t size);
