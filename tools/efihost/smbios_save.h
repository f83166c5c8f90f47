// --save-smbios: the platform's SMBIOS database after the run, in the file
// form `dmidecode --dump-bin` writes and `dmidecode --from-dump` reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/smbios_database.h"

namespace efihost {

// A 2.x entry point at offset 0 pointing at offset 0x20, then the records in
// database order and an End-of-Table structure (a handle after the largest
// one). `major`.`minor` is the SMBIOS version the entry point states.
// Throws formats::Error when the table is too long for a 2.x entry point.
std::vector<uint8_t> SmbiosDatabaseDump(const platform::SmbiosDatabaseModel &database,
                                        uint8_t major, uint8_t minor);

// Writes the dump to `path`; throws formats::Error naming the file.
void SaveSmbiosDatabase(const std::string &path, const platform::SmbiosDatabaseModel &database,
                        uint8_t major, uint8_t minor);

}  // namespace efihost
