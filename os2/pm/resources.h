// The program's resources (Os2Resources) and the icons the stand-in draws.
#pragma once

#include "os2.h"

namespace os2::pm {

const RESOURCETABLE& Resources();
const ICONRES* FindIcon(ULONG id);
const ICONIMAGE* BestIconImage(ULONG id, int size);
const ICONIMAGE& ErrorIconImage(int size = 32);  // size x size device pixels

}  // namespace os2::pm
