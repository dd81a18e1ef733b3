// SPDX-License-Identifier: GPL-3.0-or-later
// What every report builder shares: running a download from its template
// through the record pass, and copying the template's fixed sheet blocks.
// Internal to the engine; callers use engine/report_operations.h.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/formats/biff_records.h"
#include "engine/formats/compound_file.h"
#include "engine/host/embedded_file_system.h"
#include "engine/host/template_store.h"
#include "engine/operation.h"
#include "engine/run_dates.h"
#include "engine/session.h"

namespace engine::reports {

// Builds the workbook of operation from its template: the record pass copies
// the globals and calls the sheet writer, then the compound file is finalized.
// Runs as the report's engine operation on the session, with dates as the
// run's; returns 0 or the engine error code.
int download(Session& session, EmbeddedFileSystem& fs, Operation operation, SheetWriter& writer,
             const RunDates& dates = RunDates{});
// The same for a report over the attendance log: the log pass runs over the
// "/GLOG" stream before the sheet is written, and the run's period goes into
// the document's summary information.
int downloadWithLog(Session& session, EmbeddedFileSystem& fs, Operation operation, SheetWriter& writer,
                    StreamPass& logPass, const RunDates& dates);

// The same for the employee workbook, whose rows the writer is given (no
// clock is bound): enrollStream becomes the "/ENROLL" stream.
int downloadWithEnrollStream(Session& session, EmbeddedFileSystem& fs, Operation operation, SheetWriter& writer,
                             const std::vector<std::uint8_t>& enrollStream);

// A ROW record giving one row its own height (twips) before its cells.
void writeRowHeight(RecordStream& out, std::uint16_t row, std::uint16_t lastColumn, std::uint16_t height);
// A name or department field (4 characters, ending at the first 0; a
// first character of 0xFFFF means none) as text, or a blank when empty.
void writeShortText(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, const char16_t (&field)[4]);
// Sets the DIMENSIONS of block 0 written at blockStart to rows up to lastRow.
void patchLastRow(RecordStream& out, std::uint32_t blockStart, const SheetBlocks& blocks, std::uint32_t lastRow);

inline void appendBlock(RecordStream& out, const FixedBlock& block) { out.appendBytes(block.bytes, block.length); }

// Writes block 0 with its DIMENSIONS covering rows up to lastRow.
void appendFirstBlock(RecordStream& out, const SheetBlocks& blocks, std::uint32_t lastRow);

}  // namespace engine::reports
