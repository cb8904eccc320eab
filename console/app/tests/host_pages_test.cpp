// The host sheet's "Diagnostics" and "System" pages offscreen against the real agent (this
// host's processors with a load that moves, this host's name), against a scripted agent
// for replies a real agent does not send (many processors, unknown loads, a Windows 9x
// build number); the "Preferences" page; the insert-host and logon dialogs' refusals.
// The agent helpers come before Qt's keywords.
#include "console/app/tests/dialog_support.h"
#include "console/tests/scripted_agent.h"

#include "console/app/sheets/host_pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "console/app/base/ui_bridge.h"
#include "console/app/frame/console_app.h"
#include "console/app/sheets/game_address_dialog.h"
#include "console/app/sheets/host_sheet.h"
#include "console/app/sheets/insert_master_dialog.h"
#include "widgets/ansi_text.h"
#include "console/app/sheets/logon_dialog.h"
#include "shared/text_utils.h"

namespace {

using namespace dialog_test;
using console_test::ScriptedAgent;
using Bytes = ScriptedAgent::Bytes;

QString Text(QWidget* root, const char* name) { return Find<QLabel>(root, name)->text(); }

// The page's load and the refresh that follows it have ended: the timer is armed at the
// end of a read.
bool ReadEnded(CPgVitals* page) { return page->IsTimerActive(); }

std::set<QString> UsageTexts(CListCtrlEx* list) {
  std::set<QString> texts;
  for (int row = 0; row < list->topLevelItemCount(); ++row) texts.insert(list->topLevelItem(row)->text(1));
  return texts;
}

class HostPagesTest : public HostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartHost());
  }
};

TEST_F(HostPagesTest, DiagnosticsAndSystemShowThisHost) {
  std::unique_ptr<CPropertySheet> sheet =
      MakeHostSheet(Unit(), GetHostSheetPages(RightDiagnostics | RightServerInfo), nullptr);
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->GetPageCount(), 2);
  sheet->show();
  Settle();
  auto* page = qobject_cast<CPgVitals*>(sheet->GetPage(0));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(WaitFor([&] { return ReadEnded(page); }));
  auto* list = Find<CListCtrlEx>(sheet.get(), "processorList");
  const int processors = static_cast<int>(std::min<long>(sysconf(_SC_NPROCESSORS_ONLN), 10));
  ASSERT_EQ(list->topLevelItemCount(), processors);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "0");
  EXPECT_TRUE(Find<QCheckBox>(sheet.get(), "refreshEvery")->isChecked());
  EXPECT_EQ(Find<QLineEdit>(sheet.get(), "refreshInterval")->text(), "3");
  EXPECT_TRUE(page->IsTimerActive());
  EXPECT_EQ(page->GetTimerInterval(), 3000);
  EXPECT_TRUE(Text(sheet.get(), "percentText").endsWith("% Available"));
  EXPECT_TRUE(Text(sheet.get(), "totalText").endsWith(" KB"));

  // The load moves: busy threads on this host change what the refreshes show.
  std::atomic<bool> spinning{true};
  std::vector<std::thread> spinners;
  for (int i = 0; i < 2; ++i) {
    spinners.emplace_back([&spinning] {
      volatile unsigned counter = 0;
      while (spinning.load()) counter = counter + 1;
    });
  }
  const std::set<QString> first = UsageTexts(list);
  auto* refreshNow = Find<QPushButton>(sheet.get(), "refreshNow");
  const bool moved = WaitFor([&] {
    // Disabled while a read runs.
    if (refreshNow->isEnabled()) Click(sheet.get(), "refreshNow");
    return UsageTexts(list) != first;
  });
  // A machine kept at full load by others shows 100% throughout: nothing can move there.
  EXPECT_TRUE(moved || UsageTexts(list) == std::set<QString>{"100%"});
  spinning = false;
  for (std::thread& spinner : spinners) spinner.join();
  for (const QString& text : UsageTexts(list)) {
    EXPECT_TRUE(text.endsWith("%") || text == "Unknown") << text.toStdString();
  }
  SaveScreenshot(sheet.get(), "diagnostics_page");

  // The interval: nothing, zero or letters refresh every second; unchecked, no timer.
  for (const char* interval : {"0", "", "abc", "7"}) {
    Type(sheet.get(), "refreshInterval", interval);
    EXPECT_EQ(page->GetTimerInterval(), std::string(interval) == "7" ? 7000 : 1000) << interval;
  }
  Click(sheet.get(), "refreshEvery");
  EXPECT_FALSE(page->IsTimerActive());
  EXPECT_FALSE(Find<QLineEdit>(sheet.get(), "refreshInterval")->isEnabled());

  // "System": this host's facts.
  ClickTab(sheet.get(), 1);
  EXPECT_FALSE(page->IsTimerActive()) << "the timer runs only while its page is active";
  ASSERT_TRUE(WaitFor([&] { return !Text(sheet.get(), "osText").isEmpty(); }));
  EXPECT_FALSE(page->IsTimerActive()) << "the timer runs only while its page is active";
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  EXPECT_EQ(Text(sheet.get(), "computerText").toStdString(), name);
  EXPECT_EQ(Text(sheet.get(), "cpuCountText").toInt(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_TRUE(Text(sheet.get(), "osText").startsWith("Windows NT"));
  EXPECT_TRUE(Text(sheet.get(), "memoryText").endsWith(" KB"));
  SaveScreenshot(sheet.get(), "system_page");

  // Back on "Diagnostics": 3 seconds and the box checked again.
  ClickTab(sheet.get(), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadEnded(page); }));
  EXPECT_TRUE(Find<QCheckBox>(sheet.get(), "refreshEvery")->isChecked());
  EXPECT_EQ(page->GetTimerInterval(), 3000);

  // The agent goes away: one error box, however many refreshes fail.
  ModalAnswerer boxes;
  hosts_[0]->Stop();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(WaitFor([&] { return refreshNow->isEnabled(); }));
    Click(sheet.get(), "refreshNow");
    ASSERT_TRUE(WaitFor([&] { return page->GetFailedRefreshes() > i; }));
  }
  EXPECT_EQ(page->GetFailedRefreshes(), 4);
  ASSERT_TRUE(WaitFor([&] { return !boxes.Boxes().empty(); }));
  Settle();
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].rfind("Error: ", 0), 0u);
}

// While a read runs, "&Refresh Now" is disabled and the timer waits for the read's end: a
// tick never starts a second read, and the interval counts from the end of the last read.
TEST_F(HostPagesTest, AReadDisablesRefreshNowAndATickDuringItStartsNoSecondRead) {
  std::unique_ptr<CPropertySheet> sheet = MakeHostSheet(Unit(), GetHostSheetPages(RightDiagnostics), nullptr);
  sheet->show();
  auto* page = qobject_cast<CPgVitals*>(sheet->GetPage(0));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(WaitFor([&] { return ReadEnded(page); }));
  auto* refreshNow = Find<QPushButton>(sheet.get(), "refreshNow");
  EXPECT_TRUE(refreshNow->isEnabled());
  Type(sheet.get(), "refreshInterval", "1");
  ASSERT_EQ(page->GetTimerInterval(), 1000);
  ASSERT_EQ(WindowUnitsRunning(), 0);
  {
    // The test holds the host: the page's read waits for it.
    const console_test::TestUnit held = HoldHost();
    Click(sheet.get(), "refreshNow");
    EXPECT_FALSE(refreshNow->isEnabled());
    EXPECT_FALSE(page->IsTimerActive());
    // Over two intervals: a timer that ran meanwhile would have ticked twice.
    QElapsedTimer clock;
    clock.start();
    int most = 0;
    EXPECT_TRUE(WaitFor([&] {
      most = std::max(most, WindowUnitsRunning());
      return clock.elapsed() > 2500;
    }));
    EXPECT_EQ(most, 1) << "one read at a time";
    EXPECT_FALSE(refreshNow->isEnabled());
    EXPECT_FALSE(page->IsTimerActive());
    SaveScreenshot(sheet.get(), "diagnostics_page_while_reading");
  }
  ASSERT_TRUE(WaitFor([&] { return ReadEnded(page); }));
  EXPECT_TRUE(refreshNow->isEnabled());
  EXPECT_EQ(page->GetTimerInterval(), 1000);
  EXPECT_EQ(page->GetFailedRefreshes(), 0);
  EXPECT_TRUE(Text(sheet.get(), "percentText").endsWith("% Available"));
}

// A sheet closed while its page's read waits: the read ends on its own, and nothing of the
// page is touched at its end.
TEST_F(HostPagesTest, ASheetClosedWhileItsReadRunsEndsCleanly) {
  for (const uint32_t rights : {RightDiagnostics, RightServerInfo, RightModifyUsers}) {
    std::unique_ptr<CPropertySheet> sheet = MakeHostSheet(Unit(), GetHostSheetPages(rights), nullptr);
    ASSERT_NE(sheet, nullptr);
    ModalAnswerer boxes;
    {
      const console_test::TestUnit held = HoldHost();
      sheet->show();
      ASSERT_TRUE(WaitFor([&] { return WindowUnitsRunning() == 1; })) << rights;
      sheet.reset();
    }
    EXPECT_TRUE(WaitFor([&] { return WindowUnitsRunning() == 0; })) << rights;
    Settle();
    EXPECT_TRUE(boxes.Boxes().empty()) << rights;
  }
}

// The connection moved to another host (another port) since the sheet was made: the page
// logs on to its own host again and shows it, never the other host.
TEST_F(HostPagesTest, PagesGoToTheirOwnHostWhenTheConnectionServesAnother) {
  std::unique_ptr<CPropertySheet> sheet = MakeHostSheet(Unit(), GetHostSheetPages(RightServerInfo), nullptr);
  {
    // A unit for the other host leaves the connection serving it.
    CHostSession elsewhere(connection_, CSockAddr(console_test::Loopback(1), static_cast<uint16_t>(TestPort() + 1)));
  }
  ModalAnswerer boxes;
  sheet->show();
  ASSERT_TRUE(WaitFor([&] { return !Text(sheet.get(), "computerText").isEmpty(); }));
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(sheet->GetActivePage(), sheet->GetPage(0));
  EXPECT_EQ(connection_.GetMaster().GetPort(), TestPort()) << "the page's own host";
}

TEST(HostSheet, WithoutRightsThereIsNoSheet) {
  CMasterConnection connection;
  OneHostDocument document(connection, CZentavelServer());
  EXPECT_EQ(MakeHostSheet(document.Unit(), GetHostSheetPages(RightStartGames | RightSchedule), nullptr), nullptr);
  ModalAnswerer boxes;
  RunHostSheet(document.Unit(), nullptr);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0], "You have insufficient rights to complete the requested operation.");
  const struct {
    uint32_t rights;
    std::vector<QString> pages;
  } rows[] = {
      {RightDiagnostics, {"Diagnostics"}},
      {RightServerInfo | RightModifyUsers, {"System", "Zentavel Users"}},
      {0xFFFFFFFF, {"Diagnostics", "System", "Zentavel Users"}},
  };
  for (const auto& row : rows) {
    std::unique_ptr<CPropertySheet> sheet = MakeHostSheet(document.Unit(), GetHostSheetPages(row.rights), nullptr);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->GetPageCount(), static_cast<int>(row.pages.size()));
    for (size_t i = 0; i < row.pages.size(); ++i) EXPECT_EQ(sheet->GetPage(static_cast<int>(i))->GetTitle(), row.pages[i]);
  }
}

// A scripted agent whose system information reply is the given one (empty: the request
// fails with "Access denied"), with the users admin and guest.
std::unique_ptr<ScriptedAgent> SystemInfoAgent(std::function<Bytes(const MessageHeader&)> systemInfo) {
  return std::make_unique<ScriptedAgent>([systemInfo](const Bytes& request) {
    MessageHeader header;
    ReadMessageHeader(request.data(), request.size(), &header);
    CMessageBuffer out(static_cast<size_t>(0));
    Bytes reply;
    if (header.code == ReqSystemInfo) reply = systemInfo(header);
    if (!reply.empty()) return ScriptedAgent::Answer{reply};
    if (header.code == ReqSystemInfo) {
      BuildHeaderReply(header, 0, StatusAccessDenied, out);
    } else if (header.code == ReqListUsers) {
      BuildListUsersReply(header, {"admin", "guest"}, out);
    } else {
      BuildHeaderReply(header, 1, StatusOk, out);
    }
    return ScriptedAgent::Answer{Bytes(out.GetBase(), out.GetBase() + out.GetUsed())};
  });
}

// A document of the scripted agent's host, the connection connected to it.
std::unique_ptr<OneHostDocument> DocumentOn(CMasterConnection& connection, uint16_t port) {
  connection.SetTimeouts(5000, 20000);
  CHostSession unit(connection, CSockAddr(0x0100007F, port));
  EXPECT_EQ(connection.Connect(unit), 1);
  CZentavelServer host;
  host.SetAddress(0x0100007F, port);
  return std::make_unique<OneHostDocument>(connection, host);
}

// The host sheet of a window opens at its natural size: its first page asks the agent for
// its data only once the sheet's window is shown, laid out (a sheet of a parent starts as
// a small strip). The agent holds its answer until the window thread has looked.
TEST(ScriptedHostPages, TheFirstPageAsksOnceTheSheetIsShownAtItsSize) {
  std::atomic<bool> asked{false};
  std::atomic<bool> released{false};
  ScriptedAgent agent([&](const Bytes& request) {
    MessageHeader header;
    ReadMessageHeader(request.data(), request.size(), &header);
    CMessageBuffer out(static_cast<size_t>(0));
    if (header.code == ReqDiagnostics) {
      asked = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!released && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      DiagnosticsReply reply;
      reply.totalMemory = 268435456;
      reply.availableMemory = 67108864;
      reply.usage = {37};
      BuildDiagnosticsReply(header, reply, out);
    } else {
      BuildHeaderReply(header, 1, StatusOk, out);
    }
    return ScriptedAgent::Answer{Bytes(out.GetBase(), out.GetBase() + out.GetUsed())};
  });
  CMasterConnection connection;
  const std::unique_ptr<OneHostDocument> document = DocumentOn(connection, agent.port());
  QWidget window;
  window.resize(800, 600);
  window.show();
  std::unique_ptr<CPropertySheet> sheet =
      MakeHostSheet(document->Unit(), GetHostSheetPages(RightDiagnostics | RightServerInfo), &window);
  bool shownWhenAsked = false;
  QSize sizeWhenAsked;
  QTimer look;
  look.setInterval(5);
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (!asked || released) return;
    shownWhenAsked = sheet->windowHandle() != nullptr && sheet->windowHandle()->isVisible();
    sizeWhenAsked = sheet->size();
    released = true;
  });
  look.start();
  sheet->show();
  ASSERT_TRUE(WaitFor([&] { return released && sheet->GetActivePage() == sheet->GetPage(0); }));
  EXPECT_TRUE(shownWhenAsked) << "the page asked inside the sheet's showing";
  const QSize natural = sheet->sizeHint();
  EXPECT_GE(sizeWhenAsked.width(), natural.width());
  EXPECT_GE(sizeWhenAsked.height(), natural.height());
  EXPECT_TRUE(WaitFor([&] { return Text(sheet.get(), "percentText") == "25% Available"; }));
  EXPECT_GE(sheet->width(), natural.width());
  EXPECT_GE(sheet->height(), natural.height());
  SaveScreenshot(sheet.get(), "host_sheet_of_a_window");
}

// A user with the server-information right but not the diagnostics right, whose system
// information is refused: the box says why, and the users page opens in its place.
TEST(ScriptedHostPages, AFirstPageThatRefusesToOpenLetsTheNextOneOpen) {
  const auto agent = SystemInfoAgent([](const MessageHeader&) { return Bytes(); });
  CMasterConnection connection;
  const std::unique_ptr<OneHostDocument> document = DocumentOn(connection, agent->port());
  std::unique_ptr<CPropertySheet> sheet = MakeHostSheet(document->Unit(), GetHostSheetPages(RightServerInfo | RightModifyUsers), nullptr);
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->GetPageCount(), 2);
  ModalAnswerer boxes;
  sheet->show();
  auto* users = Find<QTreeWidget>(sheet.get(), "usersList");
  // The users page opens once the system page's read has failed.
  ASSERT_TRUE(WaitFor([&] { return sheet->GetActivePage() == sheet->GetPage(1) && users->topLevelItemCount() > 0; }));
  Settle();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0], "Error: Access denied.");
  EXPECT_EQ(sheet->GetActivePage(), sheet->GetPage(1));
  EXPECT_EQ(sheet->GetTabControl()->currentIndex(), 1);
  ASSERT_EQ(users->topLevelItemCount(), 2);
  EXPECT_EQ(users->topLevelItem(0)->text(0), "admin");
  SaveScreenshot(sheet.get(), "host_sheet_users_after_refused_system");
  // The refused page is asked again when its tab is clicked, and refuses again.
  ClickTab(sheet.get(), 0);
  ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 2; }));
  Settle();
  EXPECT_EQ(sheet->GetActivePage(), sheet->GetPage(1));
}

// The reply's text without a line feed leaves both the computer name and the processor
// unknown; a very long computer name does not widen the sheet beyond the screen.
TEST(ScriptedHostPages, TheSystemPageShowsUnknownWithoutALineFeedAndStaysOnTheScreen) {
  const struct {
    const char* what;
    std::string text;     // the reply's text part
    QString computer;     // "": cut, with the whole name as its tip
    QString processor;
  } rows[] = {
      {"no line feed", "old-box", "Unknown", "Unknown"},
      {"both", "old-box\nPentium II", "old-box", "Pentium II"},
      {"very long name", std::string(3000, 'W') + "\nPentium II", "", "Pentium II"},
  };
  for (const auto& row : rows) {
    const std::string text = row.text;
    const auto agent = SystemInfoAgent([text](const MessageHeader& header) {
      SystemInfoReply reply;
      reply.platformId = 2;
      reply.computerName = "c";
      reply.processorName = "p";
      CMessageBuffer out(static_cast<size_t>(0));
      BuildSystemInfoReply(header, reply, out);
      Bytes bytes(out.GetBase(), out.GetBase() + out.GetUsed());
      // The built text is "c\np" and its NUL: put the row's text in its place.
      bytes.resize(bytes.size() - 4);
      bytes.insert(bytes.end(), text.begin(), text.end());
      bytes.push_back(0);
      const uint16_t length = static_cast<uint16_t>(bytes.size());
      std::memcpy(bytes.data() + 4, &length, 2);  // the header's length field
      return bytes;
    });
    CMasterConnection connection;
    const std::unique_ptr<OneHostDocument> document = DocumentOn(connection, agent->port());
    std::unique_ptr<CPropertySheet> sheet = MakeHostSheet(document->Unit(), GetHostSheetPages(RightServerInfo), nullptr);
    ASSERT_NE(sheet, nullptr);
    ModalAnswerer boxes;
    sheet->show();
    ASSERT_TRUE(WaitFor([&] { return !Text(sheet.get(), "cpuDescriptionText").isEmpty(); })) << row.what;
    Settle();
    EXPECT_TRUE(boxes.Boxes().empty()) << row.what;
    ASSERT_EQ(sheet->GetActivePage(), sheet->GetPage(0)) << row.what;
    auto* computer = Find<QLabel>(sheet.get(), "computerText");
    if (row.computer.isEmpty()) {
      EXPECT_LT(computer->text().size(), 3000) << row.what;
      EXPECT_EQ(computer->toolTip(), QString(3000, 'W')) << row.what;
      const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
      EXPECT_LE(sheet->minimumSizeHint().width(), screen) << row.what;
      EXPECT_LE(sheet->width(), screen) << row.what;
      SaveScreenshot(sheet.get(), "host_sheet_system_long_name");
    } else {
      EXPECT_EQ(computer->text(), row.computer) << row.what;
    }
    EXPECT_EQ(Text(sheet.get(), "cpuDescriptionText"), row.processor) << row.what;
  }
}

// A scripted agent's replies: many processors, loads unknown and known, a quarter of the
// memory available, and a Windows 9x host.
TEST(ScriptedHostPages, ShowTheRepliesByTheRules) {
  ScriptedAgent agent([](const Bytes& request) {
    MessageHeader header;
    ReadMessageHeader(request.data(), request.size(), &header);
    CMessageBuffer out(static_cast<size_t>(0));
    if (header.code == ReqDiagnostics) {
      DiagnosticsReply reply;
      reply.totalMemory = 268435456;
      reply.availableMemory = 67108864;
      reply.usage = {0xFFFFFFFF, 37};
      reply.usage.resize(24, 5);
      BuildDiagnosticsReply(header, reply, out);
    } else if (header.code == ReqSystemInfo) {
      SystemInfoReply reply;
      reply.platformId = 1;
      reply.majorVersion = 4;
      reply.minorVersion = 10;
      reply.buildNumber = 0x040A0000 | 950;
      reply.processorSignature = 0x0633;
      reply.featureBits = 1u << 23;
      std::memcpy(reply.vendor, "GenuineIntel", 12);
      reply.computerName = "old-box";
      reply.processorName = "Pentium II";
      BuildSystemInfoReply(header, reply, out);
    } else {
      BuildHeaderReply(header, 1, StatusOk, out);
    }
    return ScriptedAgent::Answer{Bytes(out.GetBase(), out.GetBase() + out.GetUsed())};
  });
  CMasterConnection connection;
  const std::unique_ptr<OneHostDocument> document = DocumentOn(connection, agent.port());
  std::unique_ptr<CPropertySheet> sheet = MakeHostSheet(document->Unit(), GetHostSheetPages(RightDiagnostics | RightServerInfo), nullptr);
  sheet->show();
  ASSERT_TRUE(WaitFor([&] { return ReadEnded(qobject_cast<CPgVitals*>(sheet->GetPage(0))); }));
  auto* list = Find<CListCtrlEx>(sheet.get(), "processorList");
  ASSERT_EQ(list->topLevelItemCount(), 10) << "ten rows of 24 processors";
  EXPECT_EQ(list->topLevelItem(0)->text(1), "Unknown");
  EXPECT_EQ(list->topLevelItem(1)->text(1), "37%");
  EXPECT_EQ(list->topLevelItem(9)->text(1), "5%");
  EXPECT_EQ(Text(sheet.get(), "totalText").toStdString(), FormatThousands(262144) + " KB");
  EXPECT_EQ(Text(sheet.get(), "availableText").toStdString(), FormatThousands(65536) + " KB");
  EXPECT_EQ(Text(sheet.get(), "percentText"), "25% Available");
  EXPECT_EQ(Find<QProgressBar>(sheet.get(), "memoryBar")->value(), 25);

  ClickTab(sheet.get(), 1);
  ASSERT_TRUE(WaitFor([&] { return !Text(sheet.get(), "osText").isEmpty(); }));
  EXPECT_EQ(Text(sheet.get(), "osText"), "Windows 95");
  EXPECT_EQ(Text(sheet.get(), "versionText"), "4.10");
  EXPECT_EQ(Text(sheet.get(), "buildText"), "950");
  EXPECT_EQ(Text(sheet.get(), "computerText"), "old-box");
  EXPECT_EQ(Text(sheet.get(), "cpuDescriptionText"), "Pentium II");
  EXPECT_EQ(Text(sheet.get(), "speedText"), "Unknown");
  EXPECT_EQ(Text(sheet.get(), "cpuVersionText"), "Model 3 Stepping 3");
  EXPECT_EQ(Text(sheet.get(), "vendorText"), "GenuineIntel");
  EXPECT_EQ(Text(sheet.get(), "mmxText"), "Yes");
}

TEST(PreferencesPage, KeepsThePortWithinSixteenBits) {
  const struct {
    uint16_t stored;
    bool check;          // click "&Use specific UDP port:" after loading
    const char* typed;   // null: leave the edit
    bool refused;
    uint16_t saved;
  } rows[] = {
      {27778, false, "0", false, 27778},
      {27778, true, nullptr, false, 0},
      {0, true, "28000", false, 28000},
      {5000, false, "70000", true, 5000},
      {5000, false, "65535", false, 65535},
      {5000, false, "", false, 27778},
  };
  for (const auto& row : rows) {
    PreferenceValues values;
    values.udpPort = row.stored;
    CPropertySheet sheet("General Settings", nullptr);
    auto* page = new CPgPref(values);
    sheet.AddPage(page);
    sheet.show();
    Settle();
    auto* edit = Find<QLineEdit>(&sheet, "udpPortEdit");
    if (row.stored == 0) {
      EXPECT_EQ(edit->text(), "27778");
      EXPECT_FALSE(edit->isEnabled());
    }
    if (row.check) Click(&sheet, "useUdpPort");
    if (row.typed != nullptr) Type(&sheet, "udpPortEdit", row.typed);
    if (row.stored == 5000 && std::string(row.typed) == "70000") SaveScreenshot(&sheet, "preferences_page");
    ModalAnswerer boxes;
    Click(&sheet, "sheetOk");
    Settle();
    EXPECT_EQ(sheet.isVisible(), row.refused) << row.typed;
    if (row.refused) {
      ASSERT_TRUE(WaitFor([&] { return !boxes.Boxes().empty(); }));
      EXPECT_EQ(boxes.Boxes()[0], kUdpPortRangeText);
    }
    EXPECT_EQ(page->GetValues().udpPort, row.saved) << (row.typed != nullptr ? row.typed : "-");
  }
}

TEST(InsertMasterDialog, TakesAnAddressOrANameThatResolves) {
  ModalAnswerer boxes;
  for (const char* refused : {"no-such-host.invalid", "(Default)", "0.0.0.0", ""}) {
    CInsertMasterDlg dialog(nullptr);
    dialog.show();
    Type(&dialog, "insertAddress", refused);
    const size_t before = boxes.Boxes().size();
    Click(&dialog, "insertOk");
    ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() > before; })) << refused;
    EXPECT_EQ(boxes.Boxes().back(), kUnresolvedNameText);
    EXPECT_TRUE(dialog.isVisible()) << refused;
    EXPECT_EQ(Find<QLineEdit>(&dialog, "insertAddress")->text(), refused) << "the text stays";
  }
  for (const char* taken : {"127.0.0.1", "localhost"}) {
    CInsertMasterDlg dialog(nullptr);
    dialog.show();
    Type(&dialog, "insertAddress", taken);
    if (std::string(taken) == "localhost") SaveScreenshot(&dialog, "insert_master_dialog");
    Click(&dialog, "insertOk");
    ASSERT_EQ(dialog.result(), QDialog::Accepted) << taken;
    EXPECT_EQ(dialog.GetHost().GetAddress().GetAddress(), 0x0100007Fu);
    EXPECT_EQ(dialog.GetHost().GetAddress().GetPort(), 27777);
    const std::string resolved = dialog.GetHost().GetResolvedName();
    EXPECT_EQ(dialog.GetHost().GetName(), resolved.empty() ? std::string(taken) : resolved);
  }
}

TEST(LogonDialog, OkNeedsAUserNameAndTheFieldsKeepToTheCredentialBlock) {
  CLogonDlg dialog("", nullptr);
  dialog.show();
  auto* ok = Find<QPushButton>(&dialog, "logonOk");
  EXPECT_FALSE(ok->isEnabled());
  Type(&dialog, "logonPassword", "secret");
  EXPECT_FALSE(ok->isEnabled()) << "whatever the password";
  Type(&dialog, "logonUser", QString(40, 'u'));
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_EQ(dialog.GetUserName().size(), 27);
  Type(&dialog, "logonPassword", QString(20, 'p'));
  EXPECT_EQ(dialog.GetPassword().size(), 14);
  Type(&dialog, "logonUser", "admin");
  SaveScreenshot(&dialog, "logon_dialog");
  Type(&dialog, "logonUser", "");
  EXPECT_FALSE(ok->isEnabled());
}

// A name entered before: the dialog starts in the password.
TEST(LogonDialog, StartsInThePasswordWhenTheNameIsPreset) {
  for (const QString& preset : {QString("admin"), QString()}) {
    CLogonDlg dialog(preset, nullptr);
    dialog.show();
    Settle();
    const char* wanted = preset.isEmpty() ? "logonUser" : "logonPassword";
    ASSERT_NE(dialog.focusWidget(), nullptr);
    EXPECT_EQ(dialog.focusWidget()->objectName(), wanted) << preset.toStdString();
  }
}

// What the credential block cannot carry is refused with a message, not turned into "?".
TEST(LogonDialog, RefusesCharactersOutsideLatin1) {
  const struct {
    QString user;
    QString password;
    const char* box;  // null: accepted
  } rows[] = {
      {"admin", QString::fromUtf8("pass\u20AC"), kPasswordCharactersText},
      {QString::fromUtf8("\u0434\u043C\u0438"), "secret", kUserNameCharactersText},
      {QString::fromUtf8("J\u00FCrgen"), QString::fromUtf8("p\u00E4ss"), nullptr},
  };
  ModalAnswerer boxes;
  for (const auto& row : rows) {
    CLogonDlg dialog("", nullptr);
    dialog.show();
    qt_test::TypeText(Find<QLineEdit>(&dialog, "logonUser"), row.user);
    qt_test::TypeText(Find<QLineEdit>(&dialog, "logonPassword"), row.password);
    const size_t before = boxes.Boxes().size();
    Click(&dialog, "logonOk");
    Settle();
    if (row.box == nullptr) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted) << row.user.toStdString();
      EXPECT_EQ(ToAnsi(dialog.GetPassword()), "p\xE4ss");
      EXPECT_EQ(boxes.Boxes().size(), before);
    } else {
      // The box ran inside the click.
      ASSERT_EQ(boxes.Boxes().size(), before + 1) << row.user.toStdString();
      EXPECT_EQ(boxes.Boxes().back(), row.box);
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
  }
}

}  // namespace

namespace {

TEST(DialogIcons, TheLogonInsertAndGameTypeDialogsAndTheSettingsShowTheConsolesIcon) {
  CLogonDlg logon("admin", nullptr);
  CInsertMasterDlg insert(nullptr);
  CGameTypeDlg gameType(nullptr, nullptr);
  for (QDialog* dialog : std::initializer_list<QDialog*>{&logon, &insert, &gameType}) {
    dialog->show();
    Settle();
    const std::string name = dialog->objectName().toStdString();
    EXPECT_FALSE(dialog->windowIcon().isNull()) << name;
    auto* icon = dialog->findChild<QLabel*>("dialogIcon");
    ASSERT_NE(icon, nullptr) << name;
    EXPECT_TRUE(icon->isVisible()) << name;
    EXPECT_FALSE(icon->pixmap().isNull()) << name;
    SaveScreenshot(dialog, QString::fromStdString(name + "_with_icon"));
  }
  ModalAction settings("generalSettingsSheet", [](QWidget* sheet) {
    EXPECT_FALSE(sheet->windowIcon().isNull());
    static_cast<QDialog*>(sheet)->reject();
  });
  ConsoleSettings values;
  CMasterConnection connection;
  RunGeneralSettings(values, connection, nullptr, nullptr);
  EXPECT_TRUE(settings.Ran());
}

}  // namespace
