// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/serialization.h"

namespace config {

namespace {

// The smallest encoded sizes, used to bound element counts.
constexpr std::size_t kMinGroupBytes = 4 + 4 + 4;
// Each term follows one field in write order. For a group: name, desc, id. For a clock: name,
// unique_id, group, device_id, password. Each string counts 4 bytes, the least it occupies.
constexpr std::size_t kMinClockBytes = 4 + 8 + 4 + 4 + 4;

void writeTime(base::AnyWriter& w, const SystemTime& t) {
  // readTime must read these eight fields in this same order.
  for (std::uint16_t f : {t.year, t.month, t.day_of_week, t.day, t.hour, t.minute, t.second, t.milliseconds})
    base::writeU16(w, f);
}

void readTime(base::AnyReader& r, SystemTime& t) {
  // Pointers let the one loop fill each field of t in place.
  for (std::uint16_t* f : {&t.year, &t.month, &t.day_of_week, &t.day, &t.hour, &t.minute, &t.second, &t.milliseconds})
    *f = base::readU16(r);
}

}  // namespace

void writeConfiguration(base::Writer<base::DynamicSerializerTag>& w, const Configuration& cfg) {
  // This write order is the whole format. With no version or length, readConfiguration must follow
  // it field for field.
  base::writeString(w, cfg.work_dir);
  base::writeU32(w, cfg.server_address);
  base::writeU32(w, cfg.server_port);
  base::writeString(w, cfg.company_name);
  base::writeString(w, cfg.company_desc);
  // Each count is written as 32 bits ahead of its elements.
  base::writeU32(w, static_cast<std::uint32_t>(cfg.groups.size()));
  for (const auto& g : cfg.groups) {
    base::writeString(w, g.name);
    base::writeString(w, g.desc);
    base::writeI32(w, g.id);
  }
  base::writeU32(w, static_cast<std::uint32_t>(cfg.devices.size()));
  for (const auto& c : cfg.devices) {
    base::writeString(w, c.name);
    base::writeU64(w, c.unique_id);
    base::writeI32(w, c.group);
    base::writeI32(w, c.device_id);
    base::writeU32(w, c.password);
  }
  base::writeBool(w, cfg.auto_start);
  base::writeI32(w, cfg.auto_download_period);
  base::writeI32(w, cfg.auto_download_time);
  base::writeBool(w, cfg.auto_download_ever);
  writeTime(w, cfg.auto_download_last_time);
  base::writeString(w, cfg.password);
}

void readConfiguration(base::Reader<base::DynamicSerializerTag>& r, Configuration& cfg) {
  base::readString(r, cfg.work_dir);
  cfg.server_address = base::readU32(r);
  cfg.server_port = base::readU32(r);
  base::readString(r, cfg.company_name);
  base::readString(r, cfg.company_desc);
  // readCount checks the count against the input left, using the least bytes per element, before
  // resize allocates. For example, a count of 1,000,000 groups needs at least 12,000,000 bytes
  // remaining.
  cfg.groups.resize(base::readCount(r, kMinGroupBytes));
  for (auto& g : cfg.groups) {
    base::readString(r, g.name);
    base::readString(r, g.desc);
    g.id = base::readI32(r);
  }
  // Clocks are bounded the same way, at 24 bytes each.
  cfg.devices.resize(base::readCount(r, kMinClockBytes));
  for (auto& c : cfg.devices) {
    base::readString(r, c.name);
    c.unique_id = base::readU64(r);
    c.group = base::readI32(r);
    c.device_id = base::readI32(r);
    c.password = base::readU32(r);
  }
  cfg.auto_start = base::readBool(r);
  cfg.auto_download_period = base::readI32(r);
  cfg.auto_download_time = base::readI32(r);
  cfg.auto_download_ever = base::readBool(r);
  readTime(r, cfg.auto_download_last_time);
  // The manager password is read last, as written, in whatever form it was stored.
  base::readString(r, cfg.password);
}

}  // namespace config
