#pragma once
// The console's terminal kit: select list, text input, spinner, header and centred print, text tables.
#include "components/input.h"
#include "components/screen.h"
#include "components/select.h"
#include "components/spinner.h"
#include "components/table.h"
#include "components/terminal.h"
#include "components/text.h"
