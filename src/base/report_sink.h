#pragma once

#include <functional>
#include <string_view>

namespace holvane {

// Receives one finished report line (no line end) for the operator: the window's message log,
// or standard error in the converter.
using ReportSink = std::function<void(std::string_view line)>;

}  // namespace holvane
