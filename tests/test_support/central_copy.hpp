// The runs of a local file of run records, copied with plain SQL into a central database (made
// there first when missing), so that tests can read the same runs from both stores without the
// shipper. What is copied is what a shipper stores: every column of every run, the warnings
// numbered from 0 in the file's order, the samples.
//
// Errors: kernel::RecordError, kernel::pg::CentralError. Thread safety: any thread, one call at
// a time per database.
#pragma once

#include <string>

namespace zelvo::test {

/// Copies every run of the file `local` into the central database of `conninfo` (init_central()
/// first), as shipped by `shipped_by_host`.
void copy_to_central(const std::string& local, const std::string& conninfo,
                     const std::string& shipped_by_host = "test-pc");

}  // namespace zelvo::test
