// CAgentServer: the host information requests, ReqSystemInfo and ReqDiagnostics, and the
// CPU usage sampler behind the second. The facts that do not change (operating system,
// processor count, total memory, computer name) are read once at construction; memory in
// use, the processor clock and the processor loads are read for every request.

#include <string>

#include "agent/agent_server.h"
#include "shared/processor_info.h"
#include "shared/protocol_records.h"
#include "shared/text_utils.h"

void CAgentServer::ReadHostFacts() {
  if (!GetVersionEx(&version_)) {
    version_ = OSVERSIONINFO{};
    version_.dwPlatformId = VER_PLATFORM_WIN32_NT;
  }
  GetSystemInfo(&systemInfo_);
  MEMORYSTATUS memory{};
  GlobalMemoryStatus(&memory);
  totalMemory_ = memory.dwTotalPhys;
  GetComputerName(computerName_, sizeof computerName_);
}

void CAgentServer::OnSystemInfo(CTcpSocket& connection, const AgentRequest& request,
                                const NoRecord&, CConsoleUser&) {
  uint32_t edition = serverEdition_.load();
  if (edition == 0xFFFFFFFF) {
    edition = static_cast<uint32_t>(IsNtServer(computerName_));
    serverEdition_.store(edition);
  }
  SystemInfoReply info;
  info.majorVersion = version_.dwMajorVersion;
  info.minorVersion = version_.dwMinorVersion;
  info.buildNumber = version_.dwBuildNumber;
  info.platformId = version_.dwPlatformId;
  info.serverEdition = edition;
  info.totalMemory = totalMemory_;
  info.processorCount = systemInfo_.dwNumberOfProcessors;
  GetProcessorVendor(info.vendor);
  info.clockMhz = GetProcessorSpeed();
  GetProcessorSignature(nullptr, &info.processorSignature, &info.featureBits);
  // The text is the computer name, a line feed and the processor name: a line feed in the
  // host name would split it in the wrong place.
  info.computerName = computerName_;
  for (char& c : info.computerName) {
    if (c == '\n') c = ' ';
  }
  char name[kProcessorNameSize];
  info.processorName = GetProcessorName(name, sizeof name);
  CMessageBuffer out;
  ReplyBuilt(BuildSystemInfoReply(request.header, info, out), out, request, connection);
}

void CAgentServer::StartSamplerOnce() {
  // Every diagnostics request passes here: once started, no session waits for the lock.
  if (samplerStarted_.load(std::memory_order_acquire)) return;
  MutexLock guard(samplerLock_);
  if (samplerStarted_.load(std::memory_order_relaxed)) return;
  if (!sampler_.Start(options_.cpuSamplePeriodMs, systemInfo_.dwNumberOfProcessors)) {
    TraceDebug("The CPU usage sampler cannot read %s.", options_.procStatPath.c_str());
  }
  // Marked started whatever the outcome, so a sampler that cannot start is not retried;
  // after the start, so that no request reads the figures before its first sample.
  samplerStarted_.store(true, std::memory_order_release);
}

void CAgentServer::StopSampler() {
  MutexLock guard(samplerLock_);
  samplerStarted_.store(true, std::memory_order_release);
  sampler_.Stop();
}

void CAgentServer::OnDiagnostics(CTcpSocket& connection, const AgentRequest& request,
                                 const NoRecord&, CConsoleUser&) {
  StartSamplerOnce();
  // The memory of the sampler's last pass, as fresh as the processor figures beside it;
  // read now only when the sampler could not start.
  MEMORYSTATUS memory{};
  if (!sampler_.GetMemory(&memory)) GlobalMemoryStatus(&memory);
  DiagnosticsReply diagnostics;
  diagnostics.totalMemory = memory.dwTotalPhys;
  diagnostics.availableMemory = memory.dwAvailPhys;
  diagnostics.usage.resize(systemInfo_.dwNumberOfProcessors);
  sampler_.GetUsages(&diagnostics.usage);
  CMessageBuffer out;
  ReplyBuilt(BuildDiagnosticsReply(request.header, diagnostics, out), out, request, connection);
}
