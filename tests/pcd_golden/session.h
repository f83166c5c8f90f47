// Runs one golden case on a started rig: every operation of its list through
// the installed protocol tables, one canonical transcript line each (results,
// statuses, pointer places with the bytes there, callback calls), then the
// variable store.
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "tests/pcd_golden/places.h"
#include "tests/pcd_rig/rig.h"

namespace pcd_golden {

void RunSession(pcd_test::Rig &rig, const Places &places, const nlohmann::json &ops,
                std::ostream &out);
void PrintVariables(platform::Platform &plat, std::ostream &out);

}  // namespace pcd_golden
