// Result codes of the client, as the internal code names them. The numbers live in the public
// header alone, so the library and its callers can never disagree; deeper layers pass theirs up
// unchanged.
#pragma once

#include "CertMgr/corvane_codes.h"
