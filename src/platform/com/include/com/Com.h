#pragma once
// The whole in-house COM layer (design/platform.md, "COM"). Callers write
// `using namespace kora::com;` in their .cpp files and use the Windows names.
#include "com/Bstr.h"
#include "com/ClassRegistry.h"
#include "com/ComError.h"
#include "com/ComPtr.h"
#include "com/Guid.h"
#include "com/Interfaces.h"
#include "com/Runtime.h"
#include "com/SafeArray.h"
#include "com/Types.h"
#include "com/Variant.h"
