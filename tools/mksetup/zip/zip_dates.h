// Date arithmetic of the ZIP records: seconds since 1970 (UTC) as the MS-DOS date and time
// every member carries.
#pragma once

#include <cstdint>

namespace setup {

// The MS-DOS date (high 16 bits) and time (low 16 bits) of the UTC wall clock at `seconds`,
// held to the years MS-DOS can tell (1980 to 2107); seconds count in steps of two.
uint32_t DosDateTimeOf(int64_t seconds);

}  // namespace setup
