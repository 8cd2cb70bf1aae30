#pragma once

#include <QIcon>

namespace holvane {

// The application's icon: a small green board with drilled holes, drawn at run time.
QIcon ApplicationIcon();

}  // namespace holvane
