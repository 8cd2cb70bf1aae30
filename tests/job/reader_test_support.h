#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "job/nc_drill_reader.h"
#include "job/nc_job.h"

namespace holvane::test {

// A job read from text, with the report lines the reader produced.
struct ReadResult {
    std::unique_ptr<NCJob> job = std::make_unique<NCJob>();
    std::vector<std::string> reports;
    FileReadResult file;  // what readFile said, for a job read from a file

    const NCCoord& at(std::size_t index) const { return *job->coords().at(index); }
    bool isRoute(std::size_t index) const { return IsRoute(at(index)); }
    bool toolDown(std::size_t index) const {
        return static_cast<const NCRoute&>(at(index)).toolDown;
    }
};

inline ReadResult ReadDrillText(std::string_view text) {
    ReadResult result;
    NCDrillReader reader([&result](std::string_view line) { result.reports.emplace_back(line); });
    reader.readText(*result.job, text);
    return result;
}

inline ReadResult ReadDrillFile(const std::string& path, bool* opened = nullptr) {
    ReadResult result;
    NCDrillReader reader([&result](std::string_view line) { result.reports.emplace_back(line); });
    result.file = reader.readFile(*result.job, path);
    if (opened)
        *opened = result.file.opened;
    return result;
}

}  // namespace holvane::test
