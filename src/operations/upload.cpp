// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/upload.h"

#include <algorithm>
#include <string>

#include "base/exceptions.h"
#include "base/texts.h"
#include "base/timeline.h"
#include "base/utf.h"
#include "clockdata/clock_tables.h"
#include "engine/readers/upload_failure.h"
#include "engine/report_operations.h"
#include "jobs/progress.h"
#include "operations/per_clock.h"

namespace operations {

namespace cd = clockdata;

namespace {

// A template's minutia slots past the used count are 0xFF on the clock;
// compare templates in that form.
constexpr std::size_t kMinutiaCountAt = 7;
// Together these place the minutia slots in the template's last kMinutiaSlots * kMinutiaSize
// bytes, because normalizedFingerprint fills backward from the end.
constexpr std::size_t kMinutiaSlots = 45;
constexpr std::size_t kMinutiaSize = 24;

// t must point at kFingerprintTemplateSize readable bytes. Example: a count of 40 fills the last 5
// * 24 = 120 bytes with 0xFF. A count of 45 changes nothing. A count above 45 leaves the copy
// untouched.
std::vector<std::uint8_t> normalizedFingerprint(const std::uint8_t* t) {
  std::vector<std::uint8_t> out(t, t + cd::kFingerprintTemplateSize);
  const std::size_t used = out[kMinutiaCountAt];
  if (used <= kMinutiaSlots)
    std::fill(out.end() - static_cast<std::ptrdiff_t>((kMinutiaSlots - used) * kMinutiaSize), out.end(), 0xFF);
  return out;
}

// Writes one clock in three stages: disable it, write its changed data, then call finish() on the
// DisabledClock. While this runs, a cancel of the child closes the device from the cancel handler.
void writeOneClock(const ClockWrite& c, jobs::BasicJob& child, std::uint32_t dataFlags) {
  const std::u16string writing = base::loadText(base::text::kWritingData);
  TabroDevice* raw = c.device;
  jobs::CancelHandlerScope closeOnCancel(&child, [raw] { raw->close(); });
  child.setProgress(writing.c_str(), 0.0f);
  // The optional lets the "disable" Step end at its brace while the DisabledClock itself lives
  // until the end of the function.
  std::optional<DisabledClock> disabled;
  {
    base::Step step("disable");
    disabled.emplace(*c.device);
  }
  jobs::ProgressImpl progress(&child, 0.0f, 1.0f);
  writeClockData(*c.device, *c.cache, *c.working, c.changes, dataFlags, &progress);
  child.setProgress(nullptr, 1.0f);
  // On cancel, this throws before finish() is reached, so a canceled clock never gets the "enable"
  // step.
  if (child.isCanceled()) throw CancelException();
  base::Step step("enable");
  disabled->finish();
}

// Pairs each upload problem with its English and Chinese texts. engineFailureMessage scans
// kProblems for a match, and a problem missing from the table gets an empty text.
struct ProblemText {
  engine::UploadProblem problem;
  const char16_t* english;
  const char16_t* chinese;
};

const ProblemText kProblems[] = {
    {engine::UploadProblem::kMarker, u"not a workbook for upload (A1 must hold \"dravo_tabro-v1.0\")",
     u"不是可上传的表格（A1 须为“dravo_tabro-v1.0”）"},
    {engine::UploadProblem::kTime, u"not a valid time (hh:mm from 0:00 to 23:59)", u"不是有效的时间（hh:mm，0:00 至 23:59）"},
    {engine::UploadProblem::kUserId, u"not a valid user ID (1 to 99999999)", u"不是有效的员工号（1 至 99999999）"},
    {engine::UploadProblem::kShiftNumber, u"not a valid shift number (1 to 26, or blank)", u"不是有效的班次号（1 至 26，或留空）"},
    {engine::UploadProblem::kBellLength, u"not a valid bell length", u"不是有效的响铃长度"},
    {engine::UploadProblem::kOutputMode, u"not a valid output mode", u"不是有效的输出方式"},
    {engine::UploadProblem::kWeekday, u"must be blank or √", u"只能留空或填“√”"},
    {engine::UploadProblem::kDuplicateId, u"this user ID is listed twice", u"员工号重复"},
    {engine::UploadProblem::kTooManyEmployees, u"more than 2000 employees", u"员工超过 2000 人"},
    {engine::UploadProblem::kStartDate, u"the start date must lie between 62 days before and 6 days after today",
     u"开始日期须在今天之前 62 天至之后 6 天之间"},
    {engine::UploadProblem::kShift, u"its times do not form a valid shift", u"各时间不构成有效的班次"},
    {engine::UploadProblem::kFormat, u"not an Excel 97-2003 workbook (.xls), or a damaged one",
     u"不是 Excel 97-2003 格式（.xls）的表格，或文件已损坏"},
    {engine::UploadProblem::kName, u"a name has at most 4 characters", u"姓名最多 4 个字"},
    {engine::UploadProblem::kDepartment, u"a department has at most 4 characters", u"所属部门最多 4 个字"},
    {engine::UploadProblem::kMachineNumbers, u"not a list of up to 10 machine numbers from 1 to 255 (for example 1, 3)",
     u"不是有效的注册机号（最多 10 个，1 至 255，例如 1, 3）"},
    {engine::UploadProblem::kPrivilege, u"the privilege must be 员工, 管理员 or 超级管理员 (or blank)",
     u"管理权限只能是“员工”、“管理员”或“超级管理员”（或留空）"},
    {engine::UploadProblem::kCompanyName, u"a company name has at most 22 characters", u"公司名最多 22 个字"},
};

}  // namespace

// Both upload types build one item that loads a file which must exist. settingsAlways makes the
// settings count as changed. The attend upload uses data flags 0, so only users, names and
// settings are written. The shift upload adds the schedule. Every other type gets nullopt.
std::optional<DownloadPlan> uploadPlan(int reportType) {
  constexpr unsigned flags = file_flag::kLoad | file_flag::kMustExist;
  switch (reportType) {
    case kAttendSettingUpload:
    case kShiftSettingUpload: {
      const bool attend = reportType == kAttendSettingUpload;
      ReportItem item{attend ? &engine::uploadAttendSetting : &engine::uploadShiftSetting,
                      attend ? base::text::kAttendSettingFile : base::text::kShiftSettingFile, 1.0f, flags};
      item.settingsAlways = true;
      return DownloadPlan{attend ? 0 : data_flag::kSchedule, {item}};
    }
    default:
      return std::nullopt;
  }
}

TabroDevice::ChangeMask changedRecords(const std::vector<std::uint8_t>& working, const std::vector<std::uint8_t>& fetched,
                                       std::size_t recordSize) {
  // recordSize must be nonzero, and a trailing partial record of working is ignored. Example: 10
  // working bytes with size 4 give 2 records. With 6 fetched bytes, record 1 (bytes 4 to 7) passes
  // fetched's end and counts as changed.
  const std::size_t records = working.size() / recordSize;
  TabroDevice::ChangeMask mask(records, false);
  for (std::size_t i = 0; i < records; ++i) {
    const std::size_t at = i * recordSize;
    mask[i] = at + recordSize > fetched.size() ||
              !std::equal(working.begin() + static_cast<std::ptrdiff_t>(at),
                          working.begin() + static_cast<std::ptrdiff_t>(at + recordSize),
                          fetched.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return mask;
}

bool ClockChanges::any() const {
  // True when settings is set or any mask has a set bit. An empty mask, for a table outside the
  // data flags, counts as no change.
  auto set = [](const TabroDevice::ChangeMask& m) { return std::find(m.begin(), m.end(), true) != m.end(); };
  return settings || set(users) || set(attributes) || set(schedule) || set(fingerprintIndex) || set(fingerprints) ||
         set(faceIndex) || set(faces);
}

ClockChanges clockChanges(const TabroDeviceData& fetched, const TabroDeviceData& working, std::uint32_t dataFlags,
                          bool settingsAlways) {
  ClockChanges c;
  // Users and names are always compared. Schedule, fingerprint and face masks stay empty unless
  // their data flag is set.
  c.users = changedRecords(working.users, fetched.users, cd::kUserSlotSize);
  c.attributes = changedRecords(working.userAttributes, fetched.userAttributes, cd::kUserNameSize);
  c.settings = settingsAlways || working.settings != fetched.settings;
  // A record size of 1 gives one bit per schedule byte.
  if (dataFlags & data_flag::kSchedule) c.schedule = changedRecords(working.schedule, fetched.schedule, 1);
  if (dataFlags & data_flag::kFingerprints) {
    c.fingerprintIndex = changedRecords(working.fingerprintIndex, fetched.fingerprintIndex, cd::kIndexEntrySize);
    // A template goes when the clock's copy differs from it in the form
    // the clock keeps; one left exactly as it was fetched never goes.
    const std::size_t entries = working.fingerprintIndex.size() / cd::kIndexEntrySize;
    // One bit per fingerprint index entry; bit i stands for the template at i *
    // kFingerprintTemplateSize.
    c.fingerprints.assign(entries, false);
    for (std::size_t i = 0; i < entries; ++i) {
      const std::size_t at = i * cd::kFingerprintTemplateSize;
      // Entries whose index entry starts with 0, and entries whose template lies past the working
      // templates, stay false.
      if (working.fingerprintIndex[i * cd::kIndexEntrySize] == 0 ||
          at + cd::kFingerprintTemplateSize > working.fingerprintTemplates.size())
        continue;
      const auto begin = working.fingerprintTemplates.begin() + static_cast<std::ptrdiff_t>(at);
      // A template identical byte for byte to the fetched one is unchanged.
      if (at + cd::kFingerprintTemplateSize <= fetched.fingerprintTemplates.size() &&
          std::equal(begin, begin + static_cast<std::ptrdiff_t>(cd::kFingerprintTemplateSize),
                     fetched.fingerprintTemplates.begin() + static_cast<std::ptrdiff_t>(at)))
        continue;
      // Otherwise only the first kComparedFingerprintSize bytes of the normalized form are
      // compared. A template that differs only in bytes the clock holds as 0xFF, or outside the
      // compared part, is not sent. A fetched copy that is too short counts as changed.
      const std::vector<std::uint8_t> t = normalizedFingerprint(working.fingerprintTemplates.data() + at);
      c.fingerprints[i] = !(at + cd::kComparedFingerprintSize <= fetched.fingerprintTemplates.size() &&
                            std::equal(t.begin(), t.begin() + cd::kComparedFingerprintSize,
                                       fetched.fingerprintTemplates.begin() + static_cast<std::ptrdiff_t>(at)));
    }
  }
  if (dataFlags & data_flag::kFaces) {
    c.faceIndex = changedRecords(working.faceIndex, fetched.faceIndex, cd::kIndexEntrySize);
    c.faces = changedRecords(working.faceTemplates, fetched.faceTemplates, cd::kFaceTemplateSize);
  }
  return c;
}

void writeClockData(TabroDevice& device, TabroDeviceDataCache& cache, const TabroDeviceData& working,
                    const ClockChanges& changes, std::uint32_t dataFlags, jobs::Progress* progress) {
  // Each add gives a step its progress weight and its body. Calling the result of compile() runs
  // the steps in the order they were added.
  jobs::JobDivider plan;
  plan.add(1.0f, [&](jobs::Progress* p) {
    base::Step step("write users");
    device.writeUsers(cache, working.users, changes.users, p);
  });
  plan.add(1.0f, [&](jobs::Progress* p) {
    base::Step step("write user names");
    device.writeUserAttributes(cache, working.userAttributes, changes.attributes, p);
  });
  plan.add(0.1f, [&](jobs::Progress*) {
    base::Step step("write settings");
    // The settings step always opens its Step but writes only when changes.settings is set.
    if (changes.settings) device.writeSettings(working.settings);
  });
  if (dataFlags & data_flag::kSchedule)
    plan.add(0.5f, [&](jobs::Progress* p) {
      base::Step step("write schedule");
      device.writeSchedule(cache, working.schedule, changes.schedule, p);
    });
  if (dataFlags & data_flag::kFingerprints) {
    // Masked entries are cleared first so the clock stops using their
    // templates while they are replaced, then the new index goes.
    plan.add(0.5f, [&](jobs::Progress* p) {
      base::Step step("write fingerprint index");
      // A copy of the index with the changed entries zeroed, sent with the same mask so only those
      // entries go.
      std::vector<std::uint8_t> cleared = working.fingerprintIndex;
      for (std::size_t i = 0; i < changes.fingerprintIndex.size(); ++i)
        if (changes.fingerprintIndex[i])
          std::fill_n(cleared.begin() + static_cast<std::ptrdiff_t>(i * cd::kIndexEntrySize), cd::kIndexEntrySize, 0);
      device.writeFingerprintIndex(cache, cleared, changes.fingerprintIndex, p);
    });
    plan.add(10.0f, [&](jobs::Progress* p) {
      base::Step step("write fingerprints");
      const std::size_t entries = changes.fingerprints.size();
      for (std::size_t i = 0; i < entries; ++i) {
        if (changes.fingerprints[i]) {
          const std::uint8_t* t = working.fingerprintTemplates.data() + i * cd::kFingerprintTemplateSize;
          // Templates are sent in their normalized form and addressed by their entry number.
          device.writeFingerprint(cache, normalizedFingerprint(t).data(), static_cast<std::uint32_t>(i));
        }
        // Progress moves once per entry, sent or not. When there are no entries the loop never
        // runs, so nothing divides by zero.
        if (p != nullptr) p->report(static_cast<float>(i + 1) / static_cast<float>(entries));
      }
    });
    plan.add(0.5f, [&](jobs::Progress* p) {
      base::Step step("write fingerprint index");
      // The second index write sends the real entries for the masked positions, after their
      // templates are in place.
      device.writeFingerprintIndex(cache, working.fingerprintIndex, changes.fingerprintIndex, p);
    });
  }
  if (dataFlags & data_flag::kFaces) {
    plan.add(0.5f, [&](jobs::Progress* p) {
      base::Step step("write face index");
      device.writeFaceIndex(cache, working.faceIndex, changes.faceIndex, p);
    });
    plan.add(10.0f, [&](jobs::Progress* p) {
      base::Step step("write faces");
      device.writeFaces(cache, working.faceTemplates, changes.faces, p);
    });
  }
  plan.compile()(progress);
}

void writeClocks(jobs::BasicJob& job, const std::vector<ClockWrite>& clocks, std::uint32_t dataFlags, float from,
                 float share) {
  // writeJob carries the per-clock progress into [from, from + share) of the job.
  PhaseJob writeJob(job, from, share);
  runPerClock(writeJob, base::loadText(base::text::kWritingData), clocks.size(),
              [&, timeline = base::currentTimeline()](std::size_t i, jobs::BasicJob& child) {
                base::LaneScope lane(timeline, clocks[i].lane);
                writeOneClock(clocks[i], child, dataFlags);
              });
  // This is reached only when no clock threw, and it moves the job to the phase's end.
  job.setProgress(nullptr, from + share);
}

std::u16string cellPlace(std::uint32_t location) {
  // location is row * 65536 + column, and cellName gives its A1 form.
  const std::u16string cell = base::fromUtf8(engine::cellName(location));
  return base::uiLanguage() == base::kLangEnglish ? u"cell " + cell : u"单元格 " + cell;
}

std::u16string workbookProblemMessage(const std::u16string& fileName, const std::u16string& place,
                                      const std::u16string& problem) {
  const std::u16string separator = base::uiLanguage() == base::kLangEnglish ? u": " : u"：";
  // The first line stays English in either language. Only the separator and the place words follow
  // the user-interface language.
  std::u16string message = u"Error while processing tabro file\n" + fileName + separator;
  if (!place.empty()) message += place + separator;
  return message + problem;
}

std::u16string engineFailureMessage(const std::u16string& fileName, const engine::UploadFailure& failure) {
  // With no recorded problem, the message is the bare first line, without the workbook name.
  if (failure.problem == engine::UploadProblem::kNone) return u"Error while processing tabro file";
  const bool chinese = base::uiLanguage() != base::kLangEnglish;
  const char16_t* problem = u"";
  for (const ProblemText& p : kProblems)
    if (p.problem == failure.problem) problem = chinese ? p.chinese : p.english;
  std::u16string place;
  // For kShift, location is a shift number shown as "shift N". kFormat has no place. Every other
  // problem's location is a cell.
  if (failure.problem == engine::UploadProblem::kShift) {
    const std::u16string number = base::fromUtf8(std::to_string(failure.location));
    place = chinese ? u"班次 " + number : u"shift " + number;
  } else if (failure.problem != engine::UploadProblem::kFormat) {
    place = cellPlace(failure.location);
  }
  return workbookProblemMessage(fileName, place, problem);
}

}  // namespace operations
