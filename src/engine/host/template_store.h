// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in report templates (generated at build time by template-gen)
// and random access into their compressed form.
//
// A template is pair rules over 10-bit codes: rule k stands for code 256 + k
// (left code bits 0-11, right code bits 12-23, expansion length - 1 bits
// 24-31); codes are packed least significant bit first; checkpoint j is the
// decompressed offset where code 128 j starts. A read starts at the last
// checkpoint at or before its offset, so it decodes at most 127 codes that
// it does not need, and never the whole template.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/formats/compound_file.h"
#include "engine/operation.h"

namespace engine {

// The generated tables key templates and sheet blocks by number, as
// template-gen writes them: an Operation's number, plus 256 k for the k-th
// further kind of sheet of its workbook.
struct CompressedTemplate {
  int reportType;
  const std::uint32_t* rules;
  std::uint32_t ruleCount;
  const std::uint8_t* codes;
  std::uint32_t codeCount;
  const std::uint16_t* checkpoints;
  std::uint32_t checkpointCount;
  std::uint32_t size;  // decompressed bytes
};

struct FixedBlock {
  const std::uint8_t* bytes;
  std::uint32_t length;
};

// The ready-made records of a generated sheet: blocks 0 .. count-2 (block 0
// opens the sheet with its BOF), then the suffix (window, panes, selection,
// merged areas). The sheet's EOF is written after the suffix.
struct SheetBlocks {
  int reportType;
  const FixedBlock* blocks;
  std::uint32_t count;
  std::uint32_t dimensionsOffset;  // DIMENSIONS record header inside block 0
  const FixedBlock& suffix() const { return blocks[count - 1]; }
};

extern const CompressedTemplate kTemplates[];
extern const std::size_t kTemplateCount;
extern const SheetBlocks kSheetBlocks[];
extern const std::size_t kSheetBlockCount;

// nullptr for a report type without a template / without sheet blocks.
const CompressedTemplate* findTemplate(int reportType);
const CompressedTemplate* findTemplate(Operation operation);
// The blocks of sheet kind 0 (the first sheet) or of further kind k.
const SheetBlocks* findSheetBlocks(Operation operation, int kind = 0);

// Writes bytes [offset, offset + length) of the decompressed template;
// false (nothing promised in destination) when the range is outside it.
bool decompressTemplate(const CompressedTemplate& t, std::uint32_t offset, std::uint32_t length, std::uint8_t* destination);
bool decompressTemplate(int reportType, std::uint32_t offset, std::uint32_t length, std::uint8_t* destination);

// The template of a report type as the input of openDocument.
class TemplateSource : public DocumentSource {
 public:
  explicit TemplateSource(const CompressedTemplate& t) : template_(t) {}
  std::uint32_t size() const override { return template_.size; }
  bool read(std::uint32_t position, void* buffer, std::uint32_t length) override {
    return decompressTemplate(template_, position, length, static_cast<std::uint8_t*>(buffer));
  }

 private:
  const CompressedTemplate& template_;
};

}  // namespace engine
