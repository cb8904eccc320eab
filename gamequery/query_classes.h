// The game query server's classes: one per game query protocol, each with the class
// identifier (CLSID) that games.ini names in a game's "Ping" value and the ProgIDs under
// which the class is registered. This table is the one home of these identifiers: the
// registration scripts, the class factories and the shipped games.ini use these texts, and
// a test checks that games.ini agrees with them.
//
// Texts:
//   clsid      the CLSID in braces, upper-case hexadecimal, as CLSIDFromString reads it
//   progId     "Gqprobe." + class name + ".1" (the versioned ProgID)
//   versionIndependentProgId   the same without ".1"
//
// The order is that of the module's object map, which registration and class lookup follow.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

struct QueryClassInfo {
  std::string_view className;
  std::string_view clsid;
  std::string_view progId;
  std::string_view versionIndependentProgId;
};

inline constexpr std::array<QueryClassInfo, 10> kQueryClasses = {{
    {"QuakePing", "{1C48A907-B927-41B4-8379-2E9E8B5C7F02}", "Gqprobe.QuakePing.1",
     "Gqprobe.QuakePing"},
    {"Q2Ping", "{940DC1A8-6ED5-41E6-A895-4C53CCE2C1ED}", "Gqprobe.Q2Ping.1", "Gqprobe.Q2Ping"},
    {"QWPing", "{BCB4D651-D332-4FC3-886F-4A691EE3A896}", "Gqprobe.QWPing.1", "Gqprobe.QWPing"},
    {"H2Ping", "{643FEC79-81F1-4D69-8D27-1E77D620F7D4}", "Gqprobe.H2Ping.1", "Gqprobe.H2Ping"},
    {"SinPing", "{48B59B3B-0182-4437-8C1E-D43882FB127D}", "Gqprobe.SinPing.1",
     "Gqprobe.SinPing"},
    {"HalfLifePing", "{A276A2AE-1DDD-42AC-881A-C4D91252B19E}", "Gqprobe.HalfLifePing.1",
     "Gqprobe.HalfLifePing"},
    {"TribesPing", "{8DB2C2DE-CEDF-41CC-922D-000FC83D4CF5}", "Gqprobe.TribesPing.1",
     "Gqprobe.TribesPing"},
    {"Tribes2Ping", "{24CB0DD4-3094-43B8-9445-58BD30617BB1}", "Gqprobe.Tribes2Ping.1",
     "Gqprobe.Tribes2Ping"},
    {"Q3Ping", "{4757DF4C-173E-4BFD-A88C-39CD64A5BA68}", "Gqprobe.Q3Ping.1", "Gqprobe.Q3Ping"},
    {"UTPing", "{9FED6624-BA44-48E0-AA58-C2D399A9F80E}", "Gqprobe.UTPing.1", "Gqprobe.UTPing"},
}};

// The entry of the class with that name (letter case as written), or null.
constexpr const QueryClassInfo* FindQueryClass(std::string_view className) {
  for (const QueryClassInfo& info : kQueryClasses) {
    if (info.className == className) return &info;
  }
  return nullptr;
}

namespace query_classes_detail {

constexpr bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hexadecimal digits.
constexpr bool IsClsidText(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !IsHexDigit(text[i])) return false;
  }
  return true;
}

constexpr bool TableIsSound() {
  for (size_t i = 0; i < kQueryClasses.size(); ++i) {
    const QueryClassInfo& info = kQueryClasses[i];
    if (!IsClsidText(info.clsid)) return false;
    if (info.progId.size() != 8 + info.className.size() + 2 ||
        info.progId.substr(0, 8) != "Gqprobe." ||
        info.progId.substr(8, info.className.size()) != info.className ||
        info.progId.substr(8 + info.className.size()) != ".1") {
      return false;
    }
    if (info.versionIndependentProgId != info.progId.substr(0, info.progId.size() - 2)) {
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (kQueryClasses[j].clsid == info.clsid || kQueryClasses[j].className == info.className) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace query_classes_detail

// Every CLSID well formed and its own, every ProgID made from its class name.
static_assert(query_classes_detail::TableIsSound());
