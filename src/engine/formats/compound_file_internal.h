// SPDX-License-Identifier: GPL-3.0-or-later
// What the compound-file reader, writer and report-period patch share.
// Private to engine/formats: the rest of the engine uses compound_file.h.
#pragma once

#include <cstdint>

#include "engine/formats/compound_file.h"
#include "engine/host/embedded_file_system.h"

namespace engine::compound {

inline constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint32_t kDirectoryRecord = 128;
constexpr std::uint32_t kHeaderDifatSlots = 109;
constexpr std::uint32_t kDifatPerSector = 127;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kMaxDepth = 16;

// Pads the session's output region with zeros to a multiple of unit (writer).
void padOutput(Session& session, std::uint32_t unit);

// Whether the named file starts like a compound file this engine reads
// (reader).
bool looksLikeCompoundFile(EmbeddedFileSystem& fs, const char16_t* name);

// The reports over the attendance log: their workbooks carry "/GLOG" and the
// period in the summary information (period patch).
bool hasPeriodReport(int reportType);
// Copies the summary information stream e of document into e's content with
// the first period placeholder replaced by period (period patch).
void copyWithPeriod(Document& document, DocumentEntry& e, const ReportPeriod& period);

}  // namespace engine::compound
