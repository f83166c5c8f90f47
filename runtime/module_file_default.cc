// The name ReadOwnSection asks for, for images whose module never reads its
// own sections: an image links every runtime object, so such a module still
// needs some definition; the strong one of a module that reads them replaces
// this. Only images carry this file, outside their optimisation unit, whose
// COFF link would take a weak definition inside it for a duplicate of the
// module's.
#include "runtime/driver_module.h"

__attribute__((weak)) extern const EFI_GUID ModuleFileGuid = {};
