// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/download.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "archive/archive.h"
#include "base/exceptions.h"
#include "base/format.h"
#include "base/texts.h"
#include "base/timeline.h"
#include "base/utf.h"
#include "config/organization.h"
#include "config/text_forms.h"
#include "device/cache.h"
#include "device/protocol.h"
#include "engine/clock_data.h"
#include "engine/host/engine_host.h"
#include "engine/report_operations.h"
#include "jobs/job.h"
#include "jobs/progress.h"
#include "jobs/ui_handler_impl.h"
#include "operations/archive_step.h"
#include "operations/outcome_texts.h"
#include "operations/clock_health.h"
#include "operations/enroll_sync.h"
#include "operations/fetch_progress.h"
#include "operations/per_clock.h"
#include "operations/upload.h"
#include "operations/workbook_history.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace operations {

namespace {

constexpr std::uint32_t kConnectingText = 125;
constexpr std::uint32_t kCannotSaveText = 116;
constexpr std::uint32_t kCannotLoadText = 117;
constexpr int kEngineCanceled = -6;

// Fetching all clocks covers this many progress units; each report item
// covers its own weight.
constexpr float kFetchUnits = 10.0f;

struct ClockResult {
  std::unique_ptr<TabroDevice> device;
  TabroDeviceData data;
  bool fetched = false;
  std::int64_t fetchedAt = 0;          // seconds since the epoch at the end of the fetch
  std::uint32_t fetchedLocal = 0;      // the same moment as local clock seconds
  // The fetched rings for the health facts, taken before the archive
  // completes a log with records the clock no longer holds.
  std::optional<SessionFacts::Log> attendanceRing, managementRing;
  std::shared_ptr<TabroDeviceDataCache> cache;  // kept for the write phase
  TabroDeviceData working;                      // what the engine changes when writing back
};

// The clock answers one template per user with a face, in slot order, and
// takes them back by face slot (the user's slot): keep them by slot, so that
// a template compared or written goes to the slot it came from.
std::vector<std::uint8_t> faceTemplatesBySlot(const std::vector<std::uint8_t>& read, const std::vector<std::uint8_t>& users,
                                              std::size_t capacity) {
  std::vector<std::uint8_t> bySlot(capacity * clockdata::kFaceTemplateSize, 0);
  const TabroDevice::ChangeMask mask = TabroDevice::faceMask(users);
  std::size_t k = 0;
  for (std::size_t slot = 0; slot < mask.size(); ++slot) {
    if (!mask[slot]) continue;
    const std::size_t from = k++ * clockdata::kFaceTemplateSize;
    if (slot < capacity && from + clockdata::kFaceTemplateSize <= read.size())
      std::copy_n(read.begin() + static_cast<std::ptrdiff_t>(from), clockdata::kFaceTemplateSize,
                  bySlot.begin() + static_cast<std::ptrdiff_t>(slot * clockdata::kFaceTemplateSize));
  }
  return bySlot;
}

// Reads what the data flags ask for into data, the clock disabled meanwhile;
// with a log, also where the rings end. Each table read in chunks says on
// the progress which clock reads what and how far (fetch_progress.h).
void fetchClock(TabroDevice& device, TabroDeviceDataCache& cache, std::uint32_t dataFlags, TabroDeviceData& data,
                TabroDevice::LogPositions& positions, const std::u16string& clockName, jobs::Progress* progress) {
  std::optional<DisabledClock> disabled;
  {
    base::Step step("disable");
    disabled.emplace(device);
  }

  // The words of a step that reads one table in chunks.
  auto says = [&clockName](FetchTable table) {
    return [&clockName, table](std::uint64_t done, std::uint64_t total) {
      return fetchCountText(clockName, table, done, total);
    };
  };
  // A step that reads one table in chunks: timed under its name, its counts
  // said on the progress.
  auto readTable = [&says](const char* name, FetchTable table, std::function<void(jobs::Progress*)> read) {
    return [&says, name, table, read = std::move(read)](jobs::Progress* p) {
      base::Step timed(name);
      jobs::CountedProgress step(p, says(table));
      read(&step);
    };
  };
  jobs::JobDivider plan;
  plan.add(0.2f, [&](jobs::Progress*) {
    base::Step step("hashes");
    device.refreshCache(cache, refreshFlags(dataFlags));
  });
  plan.add(1.0f, readTable("users", FetchTable::kUsers, [&](jobs::Progress* p) {
    data.users = device.readUsers(cache, p);
  }));
  plan.add(1.0f, readTable("user names", FetchTable::kUserNames, [&](jobs::Progress* p) {
    data.userAttributes = device.readUserAttributes(cache, TabroDevice::userMask(data.users), p);
  }));
  plan.add(0.1f, [&](jobs::Progress*) {
    base::Step step("settings");
    device.readSettings(data.settings);
  });
  plan.add(0.1f, [&](jobs::Progress*) {
    base::Step step("log capacity");
    data.logCapacity = device.readLogCapacity();
  });
  if (dataFlags & data_flag::kAttendanceLog)
    plan.add(10.0f, readTable("attendance log", FetchTable::kAttendanceLog, [&](jobs::Progress* p) {
      data.attendanceLog = device.readAttendanceLog(cache, p);
    }));
  if (dataFlags & data_flag::kManagementLog)
    plan.add(1.0f, readTable("management log", FetchTable::kManagementLog, [&](jobs::Progress* p) {
      data.managementLog = device.readManagementLog(cache, p);
    }));
  // A disabled clock logs nothing: the rings end where the logs read ended.
  if (dataFlags & (data_flag::kAttendanceLog | data_flag::kManagementLog))
    plan.add(0.1f, [&](jobs::Progress*) {
      base::Step step("log positions");
      positions = device.readLogPositions();
    });
  if (dataFlags & data_flag::kSchedule)
    plan.add(0.5f, [&](jobs::Progress* p) {
      base::Step timed("schedule");
      // The schedule travels as bytes; the user counts it in rows, one per
      // user slot after the table's header.
      auto rows = [](std::uint64_t bytes) {
        return (bytes - std::min<std::uint64_t>(bytes, clockdata::kScheduleHeaderSize)) / clockdata::kScheduleDays;
      };
      jobs::CountedProgress step(p, [&clockName, rows](std::uint64_t done, std::uint64_t total) {
        return fetchCountText(clockName, FetchTable::kSchedule, rows(done), rows(total));
      });
      data.schedule = device.readSchedule(cache, &step);
    });
  if (dataFlags & data_flag::kFingerprints) {
    plan.add(0.5f, readTable("fingerprint index", FetchTable::kFingerprintIndex, [&](jobs::Progress* p) {
      data.fingerprintIndex = device.readFingerprintIndex(cache, p);
    }));
    plan.add(10.0f, [&](jobs::Progress* p) {
      base::Step timed("fingerprints");
      const std::size_t entries = data.fingerprintIndex.size() / clockdata::kIndexEntrySize;
      auto used = [&](std::size_t i) {
        return clockdata::index_entry::used(data.fingerprintIndex.data() + i * clockdata::kIndexEntrySize);
      };
      std::uint64_t enrolled = 0;
      for (std::size_t i = 0; i < entries; ++i) enrolled += used(i) ? 1 : 0;
      data.fingerprintTemplates.assign(entries * clockdata::kFingerprintTemplateSize, 0);
      jobs::CountedProgress step(p, says(FetchTable::kFingerprints));
      std::uint64_t done = 0;
      step.reportCount(0, enrolled);
      for (std::size_t i = 0; i < entries; ++i) {
        if (!used(i)) continue;
        device.readFingerprint(cache, data.fingerprintTemplates.data() + i * clockdata::kFingerprintTemplateSize,
                               static_cast<std::uint32_t>(i));
        step.reportCount(++done, enrolled);
      }
    });
  }
  if (dataFlags & data_flag::kFaces) {
    plan.add(0.5f, readTable("face index", FetchTable::kFaceIndex, [&](jobs::Progress* p) {
      data.faceIndex = device.readFaceIndex(cache, p);
    }));
    plan.add(10.0f, readTable("faces", FetchTable::kFaces, [&](jobs::Progress* p) {
      data.faceTemplates = faceTemplatesBySlot(device.readFaces(cache, TabroDevice::faceMask(data.users), p),
                                               data.users, device.layout().block(device::kFaceTemplatesBlock).capacity);
    }));
  }
  plan.compile()(progress);
  base::Step step("enable");
  disabled->finish();
}

}  // namespace

std::string laneName(const config::ClockRecord& clock) {
  return base::toUtf8(config::formatUniqueId(clock.unique_id) + u" " + clock.name);
}

namespace {

void clockWorker(const ReportContext& context, const config::ClockRecord& clock, jobs::BasicJob& child,
                 ClockResult& result) {
  const std::u16string connecting = clockStepText(clock.name, base::loadText(kConnectingText));
  const std::u16string fetching = clockStepText(clock.name, base::loadText(base::text::kGettingData));
  const float connectShare = kConnectShare;
  base::LaneScope lane(context.timeline, laneName(clock));
  child.setProgress(connecting.c_str(), 0.0f);
  std::unique_ptr<TabroDevice> device = context.openClock(clock, child);
  if (!device) return;
  const std::filesystem::path cachePath =
      context.cacheFile ? context.cacheFile(clock) : clockCacheFile(clock.unique_id);
  std::shared_ptr<TabroDeviceDataCache> cache;
  {
    base::Step step("cache file");
    cache = device->openCache(cachePath);
  }
  TabroDevice* raw = device.get();
  jobs::CancelHandlerScope closeOnCancel(&child, [raw] { raw->close(); });
  child.setProgress(fetching.c_str(), connectShare);
  jobs::ProgressImpl progress(&child, connectShare, 1.0f - connectShare);
  TabroDevice::LogPositions positions;
  fetchClock(*device, *cache, context.dataFlags, result.data, positions, clock.name, &progress);
  result.fetchedAt = platform::nowSeconds();
  result.fetchedLocal = device::clockSeconds(device::localNow());
  const device::FamilyLayout& layout = device->layout();
  if (context.dataFlags & data_flag::kAttendanceLog)
    result.attendanceRing = fetchedLog(result.data.attendanceLog, clockdata::kAttendanceLogRecordSize,
                                       layout.attendanceRing(), positions.attendanceEnd);
  if (context.dataFlags & data_flag::kManagementLog)
    result.managementRing = fetchedLog(result.data.managementLog, clockdata::kManagementLogRecordSize,
                                       layout.managementRing(), positions.managementEnd);
  result.device = std::move(device);
  result.cache = std::move(cache);
  result.fetched = true;
  if (child.isCanceled()) throw CancelException();
}

void fetchAll(jobs::BasicJob& job, const ReportContext& context, float scale, std::vector<ClockResult>& results) {
  PhaseJob fetchJob(job, 0.0f, scale);
  runPerClock(
      fetchJob, base::loadText(base::text::kGettingData), context.clocks.size(),
      [&](std::size_t i, jobs::BasicJob& child) { clockWorker(context, context.clocks[i], child, results[i]); },
      jobs::ConcurrentJob::Shown::kSlowestBranch);
}

std::string readWhole(const std::filesystem::path& path, bool& ok) {
  std::error_code ec;
  std::ifstream in;
  if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
  ok = in.is_open();
  std::ostringstream out;
  if (ok) out << in.rdbuf();
  ok = ok && !in.bad();
  return out.str();
}

// The engine's finished workbook is read a piece at a time: a node's
// workbook can be hundreds of megabytes, kept by the engine on disk.
constexpr std::uint32_t kSaveChunk = 1 << 16;

// Whether the file holds exactly the workbook's bytes.
bool sameBytes(const std::filesystem::path& path, const engine::VirtualFile& workbook) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) != workbook.size() || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> mine(kSaveChunk), theirs(kSaveChunk);
  for (std::uint32_t at = 0; at < workbook.size();) {
    const std::uint32_t n = std::min(kSaveChunk, workbook.size() - at);
    if (workbook.readAt(at, mine.data(), n) != n || !in.read(theirs.data(), n) ||
        !std::equal(mine.begin(), mine.begin() + n, theirs.begin()))
      return false;
    at += n;
  }
  return true;
}

// Streams the workbook into the file's atomic replacement.
void saveWorkbook(const std::filesystem::path& path, const engine::VirtualFile& workbook) {
  platform::writeFileAtomically(path, 0644, [&workbook](std::ostream& out) {
    std::vector<char> chunk(kSaveChunk);
    for (std::uint32_t at = 0; at < workbook.size() && out;) {
      const std::uint32_t n = std::min(kSaveChunk, workbook.size() - at);
      if (workbook.readAt(at, chunk.data(), n) != n) throw base::IoException(u"Cannot read the workbook");
      out.write(chunk.data(), n);
      at += n;
    }
  });
}

std::u16string pathText(const std::filesystem::path& path) { return base::fromUtf8(path.string()); }

// Adds what the run fetched to the punch archive, one transaction per clock,
// before any workbook is written; then completes the attendance log of each
// clock whose ring no longer reaches back to the report period from the
// archive. A failing archive fails the run: a report that silently left out
// archived punches, or punches that silently were not archived, would be
// worse than no report.
void useArchive(const ReportContext& context, std::vector<ClockResult>& results) {
  constexpr std::uint32_t kLogs = data_flag::kAttendanceLog | data_flag::kManagementLog;
  if (!context.useArchive || context.dryRun || (context.dataFlags & kLogs) == 0) return;
  if (std::none_of(results.begin(), results.end(), [](const ClockResult& r) { return r.fetched; })) return;
  const bool completeLogs =
      (context.dataFlags & data_flag::kAttendanceLog) && context.period.days > 0 && !context.writeBack;
  const std::uint32_t periodStart = base::clockSecondsOfDay(context.period.firstDay);
  try {
    const std::unique_ptr<archive::Archive> store =
        archive::openLocation(context.archiveFile.string());
    for (std::size_t i = 0; i < results.size(); ++i) {
      ClockResult& r = results[i];
      if (!r.fetched) continue;
      store->ingest(archiveBatch(context.clocks[i], r.device->layout().name, r.data, context.dataFlags));
      if (!completeLogs || ringReachesBack(r.data.attendanceLog, periodStart)) continue;
      const ArchiveSpan span = archiveSpan(periodStart, context.period.days);
      r.data.attendanceLog = mergeArchivedRecords(
          r.data.attendanceLog, store->attendanceRecords(context.clocks[i].unique_id, span.from, span.to));
    }
  } catch (const archive::ArchiveError& e) {
    throw InfoException(e.message());
  }
}

// What the fetch of one clock tells of its state.
SessionFacts sessionFacts(const config::ClockRecord& clock, const ClockResult& r) {
  SessionFacts s;
  s.uniqueId = clock.unique_id;
  s.when = r.fetchedAt;
  s.localClockTime = r.fetchedLocal;
  const device::FamilyLayout& layout = r.device->layout();
  s.attendance = r.attendanceRing;
  s.management = r.managementRing;
  s.users.capacity = layout.block(device::kUsersBlock).capacity;
  s.fingerprints.capacity = layout.block(device::kFingerprintTemplatesBlock).capacity;
  s.faces.capacity = layout.block(device::kFaceTemplatesBlock).capacity;
  for (std::size_t slot = 0; slot < r.data.userSlots(); ++slot) {
    const std::uint8_t* user = r.data.users.data() + slot * clockdata::kUserSlotSize;
    if (clockdata::user::isFree(user) || clockdata::user::id(user) == 0) continue;
    ++s.users.used;
    const std::uint32_t status = clockdata::user::status(user);
    for (unsigned finger = 0; finger < 10; ++finger) s.fingerprints.used += clockdata::user::hasFingerprint(status, finger);
    s.faces.used += (status & clockdata::user::kFaceBit) != 0 && s.faces.capacity > 0;
  }
  return s;
}

// Leaves what the run learnt of its clocks in the archive: the fetched
// clocks' state, and for each clock whether the run ended well for it.
// failure: the run's own failure, which counts for every clock.
void recordHealth(const ReportContext& context, const std::vector<ClockResult>& results,
                  const std::optional<std::u16string>& failure) {
  if (!context.useArchive || context.dryRun) return;
  RunFacts run;
  run.workflow = context.workflow.empty() ? workflow::kDownload : context.workflow;
  run.report = context.report;
  run.when = platform::nowSeconds();
  for (std::size_t i = 0; i < results.size() && i < context.clocks.size(); ++i) {
    const config::ClockRecord& clock = context.clocks[i];
    if (results[i].fetched) run.sessions.push_back(sessionFacts(clock, results[i]));
    if (failure) {
      run.failed[clock.unique_id] = *failure;
    } else if (results[i].fetched) {
      run.succeeded.push_back(clock.unique_id);
    } else {
      const SkipReason reason = context.skipReasonOf ? context.skipReasonOf(clock.unique_id) : SkipReason::kNone;
      run.failed[clock.unique_id] = skipReasonWords(reason);
    }
  }
  recordRun(context.archiveFile, run);
}

}  // namespace

std::filesystem::path workbookFile(const std::filesystem::path& folder, std::uint32_t fileText) {
  const std::uint16_t language = base::uiLanguage();
  const std::filesystem::path mine = folder / base::toUtf8(base::loadText(fileText, language));
  std::error_code ec;
  if (std::filesystem::exists(mine, ec)) return mine;
  for (const std::uint16_t other : {base::kLangEnglish, base::kLangChineseSimplified}) {
    if (other == language) continue;
    const std::filesystem::path theirs = folder / base::toUtf8(base::loadText(fileText, other));
    if (std::filesystem::is_regular_file(theirs, ec)) return theirs;
  }
  return mine;
}

std::uint32_t refreshFlags(std::uint32_t dataFlags) {
  std::uint32_t flags = device::refresh::kUsers | device::refresh::kUserAttributes;
  if (dataFlags & data_flag::kAttendanceLog) flags |= device::refresh::kAttendanceLog;
  if (dataFlags & data_flag::kManagementLog) flags |= device::refresh::kManagementLog;
  if (dataFlags & data_flag::kSchedule) flags |= device::refresh::kSchedule;
  if (dataFlags & data_flag::kFingerprints)
    flags |= device::refresh::kFingerprintIndex | device::refresh::kFingerprintTemplates;
  if (dataFlags & data_flag::kFaces) flags |= device::refresh::kFaceTemplates | device::refresh::kFaceIndex;
  return flags;
}

std::optional<DownloadPlan> downloadPlan(int reportType) {
  switch (reportType) {
    case kAttendSettingReport:
      return DownloadPlan{0, {ReportItem{&engine::downloadAttendSetting, base::text::kAttendSettingFile, 1.0f,
                                         file_flag::kSave, true}}};
    case kManagementLogReport: {
      // One engine run over every fetched clock: a run per clock would copy
      // all the earlier clocks' sheets again each time.
      ReportItem item{nullptr, base::text::kManagementLogFile, 1.0f, file_flag::kSave};
      item.group = [](engine::Session& session, engine::EmbeddedFileSystem& fs, std::vector<FetchedClock>& fetched, bool) {
        if (fetched.empty()) return 0;  // every clock skipped: no workbook, as with no run at all
        std::vector<TabroDeviceData*> clocks;
        for (const FetchedClock& clock : fetched) clocks.push_back(clock.working);
        return engine::downloadManagementLog(session, fs, clocks);
      };
      return DownloadPlan{data_flag::kManagementLog, {std::move(item)}};
    }
    case kShiftSettingReport:
      return DownloadPlan{data_flag::kSchedule, {ReportItem{&engine::downloadShiftSetting, base::text::kShiftSettingFile,
                                                             1.0f, file_flag::kSave}}};
    case kAttendReport:
      return DownloadPlan{data_flag::kAttendanceLog | data_flag::kSchedule,
                          {ReportItem{&engine::downloadAttendReport, base::text::kAttendReportFile, 1.0f, file_flag::kSave}}};
    case kAbnormalReport:
      return DownloadPlan{data_flag::kAttendanceLog | data_flag::kSchedule,
                          {ReportItem{&engine::downloadAbnormalReport, base::text::kAbnormalReportFile, 1.0f, file_flag::kSave}}};
    case kAttendRecordReport:
      return DownloadPlan{data_flag::kAttendanceLog | data_flag::kSchedule,
                          {ReportItem{&engine::downloadAttendRecord, base::text::kAttendRecordFile, 1.0f, file_flag::kSave}}};
    case kEnrollInfoReport:
      return enrollInfoPlan(nullptr);
    case kAllAttendanceReports: {
      DownloadPlan plan{data_flag::kAttendanceLog | data_flag::kSchedule, {}, true};
      for (const int type : {kAttendReport, kAbnormalReport, kAttendRecordReport})
        plan.items.push_back(downloadPlan(type)->items.front());
      return plan;
    }
    default:
      return std::nullopt;
  }
}

namespace {

ReportOutcome runReport(jobs::BasicJob& job, const ReportContext& context, std::vector<ClockResult>& results) {
  float total = kFetchUnits;
  for (const ReportItem& item : context.items) total += item.weight;
  constexpr float kWriteUnits = 5.0f;
  if (context.writeBack) total += kWriteUnits;

  {
    base::Step step("fetch");
    fetchAll(job, context, kFetchUnits / total, results);
  }
  {
    base::Step step("archive");
    useArchive(context, results);
  }

  ReportOutcome outcome;
  for (const ClockResult& r : results) outcome.fetched.push_back(r.fetched);
  if (context.writeBack)
    for (ClockResult& r : results)
      if (r.fetched) r.working = r.data;
  // The data each engine run binds, in clock order.
  std::vector<TabroDeviceData*> runs;
  for (ClockResult& r : results)
    if (r.fetched) runs.push_back(context.writeBack ? &r.working : &r.data);
  TabroDeviceData merged;
  if (context.merge && !runs.empty()) {
    merged = context.merge(std::vector<const TabroDeviceData*>(runs.begin(), runs.end()));
    runs.assign(1, &merged);
  }

  // A workbook is saved once its item ran; with write back only after the
  // question before the write phase, so that a No leaves every file as it was.
  // The engine's file is kept, not copied: it may be on disk and large.
  std::vector<std::pair<std::filesystem::path, std::shared_ptr<engine::VirtualFile>>> pending;
  auto savePending = [&] {
    base::Step step("save");
    for (const auto& [path, workbook] : pending) {
      try {
        if (context.workbook.empty())
          keepPreviousWorkbook(path, context.historyKeep, [&workbook = *workbook](const std::filesystem::path& existing) {
            return sameBytes(existing, workbook);
          });
        saveWorkbook(path, *workbook);
      } catch (const base::Exception&) {
        throw InfoException(base::Format(base::loadText(kCannotSaveText), pathText(path)));
      }
      outcome.written.push_back(path);
    }
    pending.clear();
  };

  // One engine session for the run: one report, one clock at a time.
  engine::Session session(context.arenaBytes);
  // Every workbook of the run is made at the same moment, for the run's
  // own period.
  const device::LocalTime now = context.now ? context.now() : device::localNow();
  const engine::RunDates dates{context.period, {now.year, now.month, now.day}, now.hour, now.minute, now.second};
  float done = kFetchUnits;
  for (const ReportItem& item : context.items) {
    const std::u16string fileName = base::loadText(item.fileName);
    job.setProgress(fileName.c_str(), done / total);
    const std::filesystem::path path =
        context.workbook.empty() ? workbookFile(context.folder, item.fileName) : context.workbook;
    engine::EmbeddedFileSystem fs;
    if (item.fileFlags & file_flag::kLoad) {
      bool ok = false;
      const std::string bytes = readWhole(path, ok);
      if (ok) {
        fs.put(u"work_file", bytes.data(), bytes.size());
      } else if (item.fileFlags & file_flag::kMustExist) {
        throw InfoException(base::Format(base::loadText(kCannotLoadText), pathText(path)));
      }
    }
    // One engine run with its share of the progress; whatever ends it, the
    // session keeps no clock or handler of this run.
    auto runEngine = [&](float from, float share, const std::function<int()>& run) {
      base::Step step("engine");
      jobs::UiHandlerImpl ui(&job, from, share);
      session.setUiHandler(&ui);
      struct Release {
        engine::Session& session;
        ~Release() {
          session.unbind();
          session.setUiHandler(nullptr);
        }
      } release{session};
      const int code = run();
      if (code == kEngineCanceled) throw CancelException();
      if (code != 0)
        throw InfoException(engineFailureMessage(base::fromUtf8(path.filename().string()), session.lastUploadFailure()));
    };
    if (item.group) {
      std::vector<FetchedClock> fetched;
      for (std::size_t i = 0; i < results.size(); ++i)
        if (results[i].fetched)
          fetched.push_back(FetchedClock{&context.clocks[i], &results[i].data,
                                         context.writeBack ? &results[i].working : &results[i].data});
      const bool allFetched = fetched.size() == context.clocks.size();
      runEngine(done / total, item.weight / total, [&] { return item.group(session, fs, fetched, allFetched); });
    } else {
      const std::size_t count = item.firstClockOnly ? std::min<std::size_t>(runs.size(), 1) : runs.size();
      const float clockShare = count == 0 ? 0.0f : item.weight / total / static_cast<float>(count);
      for (std::size_t k = 0; k < count; ++k)
        runEngine(done / total + clockShare * static_cast<float>(k), clockShare, [&] {
          session.bind(*runs[k]);
          return item.entry(session, fs, dates);
        });
    }
    if ((item.fileFlags & file_flag::kSave) && !context.dryRun) {
      if (!fs.exists(u"work_file")) {
        // No clock answered and nothing was loaded: keep the workbook that
        // is there rather than replace it by an empty file.
        outcome.notWritten.push_back(path);
      } else {
        pending.emplace_back(path, fs.find(u"work_file"));
        if (!context.writeBack) savePending();
      }
    }
    done += item.weight;
    job.setProgress(nullptr, done / total);
  }
  if (context.writeBack && !context.dryRun) {
    const bool settingsAlways = std::any_of(context.items.begin(), context.items.end(),
                                            [](const ReportItem& item) { return item.settingsAlways; });
    std::vector<ClockWrite> writes;
    PlannedWrite planned;
    for (std::size_t i = 0; i < results.size(); ++i) {
      ClockResult& r = results[i];
      if (!r.fetched) continue;
      ClockWrite w{r.device.get(), r.cache.get(), &r.working,
                   clockChanges(r.data, r.working, context.dataFlags, settingsAlways), laneName(context.clocks[i])};
      if (!w.changes.any()) continue;  // nothing to send: the clock is left alone
      writes.push_back(std::move(w));
      planned.clocks.push_back(&context.clocks[i]);
    }
    if (!writes.empty() && context.confirmWrite) {
      for (const ReportItem& item : context.items)
        if (item.plannedSummary) {
          const std::vector<std::u16string> lines = item.plannedSummary();
          planned.summary.insert(planned.summary.end(), lines.begin(), lines.end());
        }
      if (!context.confirmWrite(job, planned)) throw CancelException();
    }
    savePending();
    base::Step step("write");
    writeClocks(job, writes, context.dataFlags, done / total, kWriteUnits / total);
  }
  return outcome;
}

}  // namespace

ReportOutcome runReportOperation(jobs::BasicJob& job, const ReportContext& context) {
  std::vector<ClockResult> results(context.clocks.size());
  base::LaneScope lane(context.timeline, base::kRunLane);
  try {
    ReportOutcome outcome = runReport(job, context, results);
    base::Step step("health");
    recordHealth(context, results, std::nullopt);
    return outcome;
  } catch (const CancelException&) {
    throw;  // the user's choice, not the clocks' failure
  } catch (...) {
    // The clocks' facts keep the failure in the words the user was told.
    std::u16string message;
    const std::exception_ptr failure = std::current_exception();
    jobs::runReportingErrors([&] { std::rethrow_exception(failure); },
                             [&](const std::u16string& text) { message = text; });
    recordHealth(context, results, message);
    throw;
  }
}

std::filesystem::path reportFolder(const config::Configuration& cfg, const Node& node) {
  const std::vector<config::ClockRecord> clocks = clocksUnder(cfg, node);
  if (clocks.size() == 1) return config::clockReportFolder(cfg, clocks.front().unique_id);
  if (node.kind == Node::Group) return config::groupReportFolder(cfg, node.group);
  return config::companyReportFolder(cfg);
}

}  // namespace operations
