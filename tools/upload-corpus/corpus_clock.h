// SPDX-License-Identifier: GPL-3.0-or-later
// The clock data behind the re-saved workbook corpus (tests/data/upload):
// fixed, so the corpus tests can upload onto the same data the workbooks
// were downloaded from.
#pragma once

#include <cstdint>

#include "clockdata/tabro_device_data.h"
#include "engine/enroll_info.h"

namespace upload_corpus {

// The shift workbook's first day: 2024-08-21 (2000-01-01 is day 1).
constexpr std::uint32_t kStartDay = 9000;

inline TabroDeviceData corpusClock() {
  namespace cd = clockdata;
  TabroDeviceData d;
  d.clear();
  std::uint8_t* s = d.settings.data();
  cd::putU32(s + cd::settings::kMachineNumber, 3);
  cd::settings::setSegmentWord(s, 0, 0, cd::segment::encode(8 * 60, 12 * 60));
  cd::settings::setSegmentWord(s, 0, 1, cd::segment::encode(13 * 60, 17 * 60 + 30));
  cd::settings::setSegmentWord(s, 1, 0, cd::segment::encode(22 * 60, 6 * 60));
  cd::settings::setSegmentWord(s, 2, 0, cd::segment::encode(9 * 60, -1));
  cd::settings::setSegmentWord(s, 2, 1, cd::segment::encode(-1, 18 * 60));
  cd::settings::setSegmentWord(s, 2, 2, cd::segment::encode(19 * 60, 21 * 60 + 15));
  const cd::settings::StateSwitch switches[] = {{true, 7, 0, 1}, {true, 11, 30, 2}, {true, 13, 0, 3}, {true, 17, 45, 4}};
  for (std::size_t i = 0; i < 4; ++i)
    cd::putU32(s + cd::settings::kStateSwitches + 4 * i, cd::settings::encodeStateSwitch(switches[i]));
  const cd::settings::Bell bells[] = {{8, 0, 0, 0, 5, 0x3E}, {12, 0, 1, 0, 10, 0x3E}, {13, 0, 2, 0, 3, 0x7F}, {17, 30, 0, 0, 60, 0x41}};
  for (std::size_t i = 0; i < 24; ++i) cd::settings::setBell(s, i, i < 4 ? bells[i] : cd::settings::Bell{0xFF, 0xFF, 0, 0, 0, 0});
  d.userAttributes.assign(cd::kUserCapacity * cd::kUserNameSize, 0);
  const char16_t* const names[] = {u"Ann", u"Bo", u"Chen", u"王芳", u"Li"};
  for (std::uint32_t k = 0; k < 5; ++k) {
    const std::size_t slot = 2 * k;
    cd::putU32(d.users.data() + slot * cd::kUserSlotSize, 1001 + 7 * k);
    cd::putU32(d.users.data() + slot * cd::kUserSlotSize + 4, cd::user::kNameBit);
    cd::putText(d.userAttributes.data() + slot * cd::kUserNameSize + cd::user_name::kName, 4, names[k]);
    cd::putText(d.userAttributes.data() + slot * cd::kUserNameSize + cd::user_name::kDepartment, 4, k < 3 ? u"Prod" : u"行政");
  }
  // A schedule based 60 days before the start, each user a week of
  // (k + weekday) % 4 + 1 with weekends off.
  d.schedule.assign(cd::kScheduleSize, cd::kNoShift);
  const std::uint32_t base = kStartDay - 60;
  unsigned year = 0, month = 1;
  while (cd::dayNumber(year + 1, 1, 1) <= base) ++year;
  while (month < 12 && cd::dayNumber(year, month + 1, 1) <= base) ++month;
  d.schedule[0] = static_cast<std::uint8_t>(year);
  d.schedule[1] = static_cast<std::uint8_t>(month);
  d.schedule[2] = static_cast<std::uint8_t>(base - cd::dayNumber(year, month, 1) + 1);
  for (std::uint32_t k = 0; k < 5; ++k)
    for (std::uint32_t day = 0; day < 100; ++day) {
      const unsigned weekday = cd::weekday(base + day);
      d.schedule[3 + 100 * (2 * k) + day] =
          weekday == 0 || weekday == 6 ? cd::kNoShift : static_cast<std::uint8_t>((k + weekday) % 4);
    }
  return d;
}

// The employee information workbook of the corpus: fifteen employees of a
// node with machines 1 to 3, Chinese and Latin names, every privilege and
// credential mark, notes. Employee 1001 is on machine 1 only.
inline engine::EnrollWorkbook corpusEnrollWorkbook() {
  engine::EnrollWorkbook w;
  w.company = u"东莞市德沃科技有限公司";
  const char16_t* const names[] = {u"张三", u"李四", u"王小明", u"赵六", u"Anna", u"陈静",   u"刘洋", u"Bo",
                                   u"周杰", u"吴敏", u"郑强",   u"孙丽", u"Chen", u"欧阳修", u""};
  const char16_t* const departments[] = {u"研发部", u"研发部", u"行政", u"", u"Prod"};
  const std::vector<std::uint8_t> lists[] = {{1}, {1, 3}, {2}, {}, {3, 1, 2}};
  for (std::uint32_t k = 0; k < 15; ++k) {
    engine::EnrollEmployee e;
    e.id = 1001 + 7 * k;
    e.name = names[k];
    e.department = departments[k % 5];
    e.machines = lists[k % 5];
    e.privilege = k == 1 ? engine::Privilege::kSuperManager : (k % 6 == 2 ? engine::Privilege::kManager : engine::Privilege::kEmployee);
    e.face = k % 3 == 0;
    e.fingerprints = k % 4;
    e.card = k % 2 == 1;
    e.password = k % 5 == 4;
    if (k % 4 == 0) e.note1 = u"早班";
    if (k == 6) e.note2 = u"Note, with a comma";
    // The clocks' differences share the notes cell with the user's note.
    if (k == 6) e.conflict = u"name '刘洋' on machine 1, '刘阳' on machine 3";
    w.employees.push_back(std::move(e));
  }
  return w;
}

}  // namespace upload_corpus
