// The toolkit in one include for application code.
#pragma once

#include "ui/backend.h"
#include "ui/builder.h"
#include "ui/container.h"
#include "ui/control.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/fonts.h"
#include "ui/markup.h"
#include "ui/paint_manager.h"
#include "ui/resource.h"
#include "ui/window.h"
