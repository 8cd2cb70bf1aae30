/*
 * Points the temporary-directory variable (TMP on Windows, TMPDIR elsewhere) at a given folder
 * while an object lives, then puts the earlier value back or removes the variable. Construction
 * reads the old value before setting the new one; destruction relies on that saved text.
 */
#pragma once

#include <cstdlib>
#include <string>

namespace holvane::test {

#ifdef _WIN32
inline constexpr const char* kTemporaryVariable = "TMP";  // the first one GetTempPath looks at
inline void SetVariable(const char* name, const std::string& value) {
    ::_putenv_s(name, value.c_str());
}
// _putenv_s with an empty value removes the variable.
inline void UnsetVariable(const char* name) {
    ::_putenv_s(name, "");
}
#else
inline constexpr const char* kTemporaryVariable = "TMPDIR";
inline void SetVariable(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}
inline void UnsetVariable(const char* name) {
    ::unsetenv(name);
}
#endif

// Points the system's temporary directory at a folder for the length of a test.
class TemporaryDirectoryOverride {
public:
    explicit TemporaryDirectoryOverride(const std::string& folder) {
        // An unset variable leaves m_old empty.
        if (const char* old = std::getenv(kTemporaryVariable))
            m_old = old;
#ifdef _WIN32
        // On Windows the folder is given with a trailing backslash.
        SetVariable(kTemporaryVariable, folder + "\\");
#else
        SetVariable(kTemporaryVariable, folder);
#endif
    }
    ~TemporaryDirectoryOverride() {
        // A variable that was set but empty is indistinguishable from an unset one here, so it
        // ends up removed.
        if (m_old.empty()) {
            UnsetVariable(kTemporaryVariable);
        } else {
            SetVariable(kTemporaryVariable, m_old);
        }
    }

private:
    std::string m_old;
};

}  // namespace holvane::test
