// The firmware checker: an EFI application started after the drivers that
// finds their protocols with LocateProtocol and exercises them, one line per
// check. It asks the platform only for what every one of ours offers
// (the console, the configuration table, LocateProtocol, pool, variables,
// the HII and SMBIOS protocols), and derives what it expects from what the platform holds, so
// the same checks run under third-party firmware and on our platform model.
#pragma once

#include "runtime/uefi/base_types.h"

// Jotter: the log buffer record and its 4096 zero bytes.
void CheckJotter();
// Gazetteer: the SMBIOS records added and the HII strings registered,
// against the SMBIOS table its HOB names.
void CheckGazetteer();
// Tallyman: reads and writes of every kind and width, callbacks,
// enumeration, information and SKU switching on the checker's database;
// on a database without token spaces, the checks that hold for any.
void CheckTallyman();
// The checks that hold on any database without token spaces.
struct PCD_TOKEN_PROTOCOL;
struct EFI_PCD_PROTOCOL;
void CheckDatabaseWithoutSpaces(PCD_TOKEN_PROTOCOL *Token, EFI_PCD_PROTOCOL *Pcd);

// Secure Boot runs: the images the test platform tried were refused and
// left nothing installed (no lines in other runs).
void CheckRefusals();

// The protocol's interface, or null (also when the platform has none).
VOID *FindProtocol(const EFI_GUID *Protocol);
