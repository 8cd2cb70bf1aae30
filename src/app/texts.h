#pragma once

// Texts of the window that more than one place uses.
namespace holvane {

inline constexpr const char* kAppName = "Holvane Drilling";
inline constexpr const char* kEnterANumber = "Enter a number.";

}  // namespace holvane
