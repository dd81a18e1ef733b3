// SPDX-License-Identifier: GPL-3.0-or-later
// The binary form of a Configuration: the fields in declaration order, with
// the encodings of base/serializer.h; no header, version or length.
#pragma once

#include "base/serializer.h"
#include "config/configuration.h"

namespace config {

void writeConfiguration(base::Writer<base::DynamicSerializerTag>& writer, const Configuration& cfg);
// Reads into a default-constructed record; on a raised error the record is
// partly filled and must be discarded. Element counts that the remaining
// input cannot hold are refused before anything is allocated.
void readConfiguration(base::Reader<base::DynamicSerializerTag>& reader, Configuration& cfg);

}  // namespace config
