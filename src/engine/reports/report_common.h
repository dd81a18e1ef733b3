// What every report builder shares: running a download from its template
// through the record pass, and copying the template's fixed sheet blocks.
// Internal to the engine; callers use engine/report_operations.h.
#pragma once

#include <cstdint>

#include "engine/biff_records.h"
#include "engine/embedded_file_system.h"
#include "engine/template_store.h"

namespace engine::reports {

// Builds the workbook of reportType from its template: the record pass copies
// the globals and calls the sheet writer, then the compound file is finalized.
// Runs as the report's engine operation; returns 0 or the engine error code.
int download(EmbeddedFileSystem& fs, int reportType, SheetWriter& writer);

inline void appendBlock(RecordStream& out, const FixedBlock& block) { out.appendBytes(block.bytes, block.length); }

// Writes block 0 with its DIMENSIONS covering rows up to lastRow.
void appendFirstBlock(RecordStream& out, const SheetBlocks& blocks, std::uint32_t lastRow);

}  // namespace engine::reports
