#include "tools/efihost/smbios_save.h"

#include <algorithm>
#include <fstream>

#include "formats/error.h"
#include "formats/hex.h"
#include "formats/smbios_table_builder.h"

namespace efihost {

std::vector<uint8_t> SmbiosDatabaseDump(const platform::SmbiosDatabaseModel &database,
                                        uint8_t major, uint8_t minor) {
  formats::SmbiosTableBuilder table;
  uint16_t largest = 0;
  for (const platform::SmbiosDatabaseModel::Record &record : database.Records()) {
    table.AddRaw(record.Bytes);
    largest = std::max<uint16_t>(largest, record.Handle);
  }
  table.AddEndOfTable(static_cast<uint16_t>(std::min<uint32_t>(largest + 1u, 0xFEFFu)));
  if (table.Table().size() > 0xFFFF)
    throw formats::Error("the SMBIOS database holds " + formats::Hex(table.Table().size()) +
                         " bytes of structures, more than a 2.x entry point can describe");
  formats::SmbiosEntryPointOptions options;
  options.MajorVersion = major;
  options.MinorVersion = minor;
  return table.DumpFile(options);
}

void SaveSmbiosDatabase(const std::string &path, const platform::SmbiosDatabaseModel &database,
                        uint8_t major, uint8_t minor) {
  std::vector<uint8_t> dump;
  try {
    dump = SmbiosDatabaseDump(database, major, minor);
  } catch (const formats::Error &e) {
    throw formats::Within(path, e);
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw formats::Error(path + ": cannot write the SMBIOS dump");
  file.write(reinterpret_cast<const char *>(dump.data()),
             static_cast<std::streamsize>(dump.size()));
  if (!file.flush()) throw formats::Error(path + ": writing the SMBIOS dump failed");
}

}  // namespace efihost
