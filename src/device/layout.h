// SPDX-License-Identifier: GPL-3.0-or-later
// The blocks of a clock's memory and where each family keeps them: record
// sizes, capacities, chunking, the block types of hash requests and the
// regions of the cache file. The simulated clock lays out its memory the
// same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace device {

// Block types as numbered in hash requests.
enum BlockType : std::uint32_t {
  kScheduleBlock = 0,
  kUserAttributesBlock = 1,
  kUsersBlock = 2,
  kFingerprintIndexBlock = 3,
  kAttendanceLogBlock = 4,
  kManagementLogBlock = 5,
  kFingerprintTemplatesBlock = 6,
  kFaceTemplatesBlock = 7,
  kFaceIndexBlock = 8,
};
constexpr std::size_t kBlockTypes = 9;

// Refresh flags, one per block.
namespace refresh {
constexpr std::uint32_t kUsers = 0x001;
constexpr std::uint32_t kUserAttributes = 0x002;
constexpr std::uint32_t kFingerprintIndex = 0x004;
constexpr std::uint32_t kFingerprintTemplates = 0x008;
constexpr std::uint32_t kSchedule = 0x010;
constexpr std::uint32_t kAttendanceLog = 0x020;
constexpr std::uint32_t kManagementLog = 0x040;
constexpr std::uint32_t kFaceTemplates = 0x080;
constexpr std::uint32_t kFaceIndex = 0x100;
constexpr std::uint32_t kAll = 0x1FF;
}  // namespace refresh

struct BlockInfo {
  std::size_t recordSize;    // bytes per record (1 for the schedule)
  std::size_t chunkRecords;  // records per chunk
  std::size_t capacity;      // records; 0 when the family lacks the block
  std::uint64_t region;      // offset in the cache file
  std::uint32_t flag;        // refresh flag
  bool byteUnits;            // hash requests count bytes rather than records

  std::size_t chunks() const { return (capacity + chunkRecords - 1) / chunkRecords; }
  std::size_t bytes() const { return capacity * recordSize; }
  // Records of chunk k.
  std::size_t chunkStart(std::size_t k) const { return k * chunkRecords; }
  std::size_t chunkCount(std::size_t k) const {
    const std::size_t start = chunkStart(k);
    return start >= capacity ? 0 : (capacity - start < chunkRecords ? capacity - start : chunkRecords);
  }
};

struct FamilyLayout {
  const char* name;
  std::uint32_t modelCode;  // without the hash-off bit
  BlockInfo blocks[kBlockTypes];
  std::uint64_t fileSize;  // the end of the last region

  const BlockInfo& block(BlockType type) const { return blocks[type]; }
  bool hasFaces() const { return blocks[kFaceTemplatesBlock].capacity != 0; }
  std::size_t attendanceRing() const { return blocks[kAttendanceLogBlock].capacity; }
  std::size_t managementRing() const { return blocks[kManagementLogBlock].capacity; }
};

constexpr std::uint32_t kModelM210 = 0x21A7021B;
constexpr std::uint32_t kModelM640 = 0x31A7021B;
// Set in the model code when the clock has no hash facility.
constexpr std::uint32_t kHashOffBit = 0x80000000u;

// The order in which refreshCache walks the blocks.
constexpr BlockType kRefreshOrder[] = {kUsersBlock,         kFingerprintIndexBlock, kUserAttributesBlock,
                                       kFingerprintTemplatesBlock, kFaceTemplatesBlock, kFaceIndexBlock,
                                       kScheduleBlock,      kAttendanceLogBlock,    kManagementLogBlock};

}  // namespace device

namespace devmodel_m640 {
extern const device::FamilyLayout kLayout;
}
namespace devmodel_m210 {
extern const device::FamilyLayout kLayout;
}
