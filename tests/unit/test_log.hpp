#pragma once

#include <string>

#include "logging/logger.hpp"
#include "test_support.hpp"

namespace hostlet::testing {

// The log of this test process, installed once, so that the records can be read back: a test
// reads what was written since it started. The logger is the process's own: when another test
// installed its own first (the whole binary run in one process rather than a test per process, as
// ctest runs them), none is ours.
class TestLog {
public:
    static TestLog& instance() {
        static TestLog log;
        return log;
    }
    bool ours() const { return ours_; }
    std::string text() const { return read_file(dir_ / "test.log"); }

private:
    TestLog() : ours_(logging::install(dir_.text(), "test.log", logging::LevelFilter::debug).has_value()) {}
    TempDir dir_;
    bool ours_;
};

}  // namespace hostlet::testing
